#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace vantoli
{
// The page's view of the parameters: {bypass, output, slots: [eight objects]}, from the
// current real values (switches as booleans, choices as their index).
juce::var makeParameterSnapshot (const juce::AudioProcessorValueTreeState& parameters);
} // namespace vantoli
