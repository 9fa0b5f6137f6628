#pragma once

#include <memory>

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

// The status a ready state shows.
SlotStatus readyStatus (const SlotState& state);

// True when the file is loaded as an impulse response.
bool isImpulseResponseFile (const juce::File& file);

// Impulse responses are cut to this many seconds at the host rate.
inline constexpr double maxImpulseResponseSeconds = 20.0;
} // namespace vantoli
