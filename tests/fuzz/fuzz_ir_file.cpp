// Fuzzes impulse-response files: the bytes after the first are written as a .wav, .aiff or
// .flac file (the first byte chooses), whose header the slot builder checks as a slot's
// load does. When it passes, the samples the convolution would read are read here, in
// this thread, so a fault in a decoder shows with the input that caused it. (Building
// the convolution itself starts a thread for each file, which would make the fuzzer
// crawl; its sizes follow from the checked header alone.)
#include "SlotBuilder.h"

#include <juce_audio_formats/juce_audio_formats.h>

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

void readLikeTheConvolution (const juce::File& file, const vantoli::ImpulseResponseFacts& facts)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return;
    juce::AudioBuffer<float> samples (juce::jlimit (1, 2, (int) reader->numChannels), (int) facts.samplesToRead);
    reader->read (samples.getArrayOfWritePointers(), samples.getNumChannels(), 0, samples.getNumSamples());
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
    if (const auto facts = vantoli::readImpulseResponseFacts (file, error))
        readLikeTheConvolution (file, *facts);
    return 0;
}
