/*
 * Names the parameters for host and code alike: two global ids are fixed strings, and each
 * per-slot id is built from a slot index, so makeLayout and the processor reach the same parameter
 * through the same function.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "SlotValues.h"

namespace vantoli
{
inline const juce::String globalBypassId { "bypass" };
inline const juce::String globalOutputId { "output" };

// Each builder takes a slot index from 0 to numSlots - 1.
juce::String slotBypassId (int slot);
juce::String slotInputId (int slot);
juce::String slotTrimId (int slot);
juce::String slotLinkId (int slot);
juce::String slotQualityId (int slot);
juce::String slotBandsId (int slot);
juce::String slotLowHzId (int slot);
juce::String slotHighHzId (int slot);
juce::String slotSlopeId (int slot);
juce::String slotAutoGainId (int slot);

// The 82 parameters in host order: "bypass", "output", then ten per slot.
juce::AudioProcessorValueTreeState::ParameterLayout makeLayout();
} // namespace vantoli
