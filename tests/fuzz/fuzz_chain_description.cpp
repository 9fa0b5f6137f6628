// Fuzzes the chain description: the text is read for its slot paths, then given to a
// processor, whose reload runs to the end on the message loop before two blocks are
// processed.
#include "ChainDescription.h"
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
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);
    const auto paths = vantoli::slotPaths (text);
    (void) paths;
    auto& p = vantoli::fuzz::processor();
    if (p.setChainJson (text))
        p.reloadChain();
    vantoli::fuzz::settleAndProcess (p);
    return 0;
}
