#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "AutoLevel.h"
#include "SlotControls.h"

namespace vantoli
{
// A slot's input and output gains around its module, each ramped across a block when it
// changes, and the automatic level that matches the module's output to its input.
// Audio thread only, apart from construction; never allocates.
class SlotGains
{
public:
    // Takes a block's controls: turning automatic level on starts a new measurement, and
    // the first block starts at the gains it is given. True for the first block.
    bool begin (const SlotControls& controls) noexcept;

    // Input gain, runModule (buffer, numSamples), automatic level and output gain on the
    // whole buffer.
    template <typename Module>
    void process (juce::AudioBuffer<float>& buffer, const SlotControls& controls, double sampleRate, Module&& runModule) noexcept
    {
        const int n = buffer.getNumSamples();
        const bool measuring = level.isMeasuring (controls.autoLevel);
        const float inputPeak = measuring ? AutoLevel::peak (buffer, n) : 0.0f;

        applyRampedGain (buffer, n, currentInputDb, controls.inputDb);
        runModule (buffer, n);
        level.measureAndApply (buffer, controls.autoLevel, measuring, inputPeak, n, sampleRate);
        applyRampedGain (buffer, n, currentOutputDb, controls.outputDb);
    }

    // Multiplies the first numSamples samples by a gain ramped linearly (in the linear
    // domain) from currentDb to targetDb, then moves currentDb to targetDb. A currentDb
    // that is not finite starts from targetDb.
    static void applyRampedGain (juce::AudioBuffer<float>& buffer, int numSamples, float& currentDb, float targetDb) noexcept;

    // The next block starts at the gains it is given; the automatic level is kept.
    void reset() noexcept { started = false; }

    // Automatic level commands and results.
    void remeasure() noexcept { level.resetMeasurement(); }
    void restore (float db) noexcept { level.restore (db); }
    const AutoLevel& autoLevel() const noexcept { return level; }

private:
    float currentInputDb = 0.0f;
    float currentOutputDb = 0.0f;
    bool started = false;
    AutoLevel level;
};
} // namespace vantoli
