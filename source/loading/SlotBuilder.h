#pragma once

#include <memory>
#include <optional>

#include <juce_core/juce_core.h>

#include "SlotState.h"
#include "SlotStatus.h"

namespace vantoli
{
// The host settings a slot state is built for, captured when its load is queued.
struct LoadSettings
{
    double sampleRate = 48000.0;
    int maxBlockSize = 512;
    int outputChannels = 2;
    int processChannels = 2;
    double quality = 1.0;
};

// Builds a complete, prepared slot state for one file: an impulse response for .wav,
// .aif, .aiff and .flac, a capture for anything else. Runs on a worker thread. On
// failure returns null and a message for the user in error; never throws.
std::unique_ptr<SlotState> buildSlotState (const juce::String& path, const LoadSettings& settings, juce::String& error);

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

// Reads the header only; a file no impulse response could be is refused with a message
// naming the problem.
std::optional<ImpulseResponseFacts> readImpulseResponseFacts (const juce::File& file, juce::String& error);

// The status a ready state shows.
SlotStatus readyStatus (const SlotState& state);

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
} // namespace vantoli
