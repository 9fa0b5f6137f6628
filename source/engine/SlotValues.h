#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace vantoli
{
inline constexpr int numSlots = 8;

// Decibels to linear gain; exactly 0 at -100 dB or lower.
inline float gainFromDb (float db) noexcept { return juce::Decibels::decibelsToGain (db); }

// A quality value as the captures take it: at most 1, and 0 for anything negative.
inline double clampQuality (double q) noexcept { return q < 0.0 ? 0.0 : juce::jmin (1.0, q); }
} // namespace vantoli
