// Fuzzes impulse-response files: the bytes after the first are written as a .wav, .aiff or
// .flac file (the first byte chooses), which is opened and checked as a slot's load does.
// When it passes, the samples the convolution is given are read as the load reads them.
// (Building the convolution itself starts a thread for each file, which would make the
// fuzzer crawl; its sizes follow from the checked header alone.)
#include "SlotBuilder.h"

#include <cstddef>
#include <cstdint>

namespace
{
juce::File fileFor (std::uint8_t choice)
{
    static const juce::File folder = [] {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vantoli-fuzz-ir");
        f.createDirectory();
        return f;
    }();
    static const char* const names[] = { "ir.wav", "ir.aiff", "ir.flac" };
    return folder.getChildFile (names[choice % 3]);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const auto file = fileFor (data[0]);
    if (! file.replaceWithData (data + 1, size - 1))
        return 0;

    juce::String error;
    if (const auto opened = vantoli::openImpulseResponse (file, error))
        (void) opened->readSamples();
    return 0;
}
