#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace vantoli
{
inline constexpr int numSlots = 8;

inline const juce::String globalBypassId { "bypass" };
inline const juce::String globalOutputId { "output" };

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

// Decibels to linear gain; exactly 0 at -100 dB or lower.
inline float gainFromDb (float db) noexcept { return juce::Decibels::decibelsToGain (db); }

// A quality value as the captures take it: at most 1, and 0 for anything negative.
inline double clampQuality (double q) noexcept { return q < 0.0 ? 0.0 : juce::jmin (1.0, q); }
} // namespace vantoli
