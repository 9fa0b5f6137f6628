// Fuzzes the saved state a host hands back: the bytes go to setStateInformation, the
// chain reload it starts runs to the end on the message loop, and two blocks are
// processed.
#include "FuzzProcessor.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    vantoli::fuzz::processor();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& p = vantoli::fuzz::processor();
    p.setStateInformation (data, (int) size);
    vantoli::fuzz::settleAndProcess (p);
    return 0;
}
