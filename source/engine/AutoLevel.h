#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace vantoli
{
// Automatic level matching of one slot: measures the peak of the slot's input and of
// its module's output, settles on the gain that makes them equal (within +-24 dB) and
// glides the applied gain towards it with a time constant of about 150 ms.
// Audio thread only, apart from construction.
class AutoLevel
{
public:
    static constexpr float inputThreshold = 0.001f;
    static constexpr double activeSecondsToSettle = 1.5;
    static constexpr double totalSecondsToSettle = 10.0;
    static constexpr float limitDb = 24.0f;
    static constexpr double glideSeconds = 0.15;

    // Forget the measurement; the applied gain glides back towards 1 until a new one settles.
    void resetMeasurement() noexcept;

    // Jump straight to a settled correction of db (limited to +-24 dB), with no glide.
    void restore (float db) noexcept;

    // True while the slot measures: level matching on and nothing settled yet.
    bool isMeasuring (bool autoLevelOn) const noexcept { return autoLevelOn && ! settled; }

    // After the module ran on buffer: measure (when measuring was true before the module
    // ran), then apply the correcting gain to the first numSamples samples.
    void measureAndApply (juce::AudioBuffer<float>& buffer, bool autoLevelOn, bool measuring, float inputPeak, int numSamples,
                          double sampleRate) noexcept;

    static float peak (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    bool autoLevelWasOn = false;
    bool settled = false;
    float inputPeakMax = 0.0f;
    float outputPeakMax = 0.0f;
    double activeSamples = 0.0;
    double measuredSamples = 0.0;
    float autoGainDb = 0.0f;
    float autoGainLinear = 1.0f;

private:
    void settle() noexcept;
};
} // namespace vantoli
