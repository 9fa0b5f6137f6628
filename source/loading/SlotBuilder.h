#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include "CaptureFile.h"
#include "ProcessSpec.h"
#include "LoadedModule.h"
#include "SlotStatus.h"

namespace vantoli
{
// Reads one capture file; loadCapture, or a stand-in in tests.
using CaptureReader = std::function<std::unique_ptr<NamModel> (const juce::File& file, juce::String& error)>;

// A loaded module and the status its slot shows once ready.
struct BuiltSlot
{
    std::unique_ptr<LoadedModule> module;
    SlotStatus status;
};

// Loads the module for one file, built for the host settings and with its
// captures at the quality (0 to 1): an impulse response for .wav, .aif, .aiff and .flac,
// a capture for anything else. Runs on a worker thread. On
// failure returns no module and a message for the user in error; never throws. A slot
// with one capture per channel whose second capture cannot be read plays both channels
// through the first, and its status says why.
BuiltSlot buildSlot (const juce::String& path, const ProcessSpec& spec, double quality, juce::String& error,
                     const CaptureReader& readCapture = loadCapture);

// buildSlot's module alone, at full quality.
std::unique_ptr<LoadedModule> buildModule (const juce::String& path, const ProcessSpec& spec, juce::String& error);

// What an impulse-response file's header says, checked against the limits below.
struct ImpulseResponseFacts
{
    juce::int64 length = 0; // samples a channel, as the header claims
    int channels = 0;
    double sampleRate = 0.0;
    int bitsPerSample = 0;
    juce::int64 samplesToRead = 0; // of each channel: the length, cut to maxImpulseResponseSeconds
    bool truncated = false;
};

// An impulse-response file whose header passed the checks, open for its samples.
struct OpenedImpulseResponse
{
    ImpulseResponseFacts facts;
    std::unique_ptr<juce::AudioFormatReader> reader; // reads through the descriptor that was checked

    // What the convolution is given: the first samplesToRead samples of the first one or
    // two channels.
    juce::AudioBuffer<float> readSamples() const;
};

// Opens the file (a regular file of at most maxImpulseResponseFileBytes, see CheckedFile)
// and reads its header; a file no impulse response could be is refused with a message
// naming it and the problem.
std::optional<OpenedImpulseResponse> openImpulseResponse (const juce::File& file, juce::String& error);

// The header's facts alone (openImpulseResponse without the reader).
std::optional<ImpulseResponseFacts> readImpulseResponseFacts (const juce::File& file, juce::String& error);

// The status a slot playing the module shows.
SlotStatus readyStatus (const LoadedModule& module);

// True when the file is loaded as an impulse response.
bool isImpulseResponseFile (const juce::File& file);

// Impulse responses are cut to this many seconds.
inline constexpr double maxImpulseResponseSeconds = 20.0;
// Real impulse responses are recorded at 44.1 to 192 kHz in one or two channels (a few
// more for some surround rooms); files claiming rates or channels beyond these are
// refused before their samples are read. At the highest rate the longest impulse
// response is 7.7 million samples a channel.
inline constexpr double minImpulseResponseRate = 8000.0, maxImpulseResponseRate = 384000.0;
inline constexpr int maxImpulseResponseChannels = 64;
inline constexpr int minImpulseResponseBits = 8, maxImpulseResponseBits = 64; // a byte to a double
// Twenty seconds at the highest rate, in two channels of doubles, are 123 MB: a larger file
// is no impulse response (or holds far more than is ever read), and is refused before
// anything is read from it.
inline constexpr juce::int64 maxImpulseResponseFileBytes = (juce::int64) 256 << 20;
} // namespace vantoli
