/*
 * Processes one slot's audio in place: ramps the input gain toward its control, convolves when the
 * slot holds an impulse response, lets the automatic level measure and apply, then ramps the
 * output gain; the gain positions carry across blocks.
 */
#include "SlotState.h"

#include "Approx.h"
#include "Parameters.h"

namespace vantoli
{
SlotState::~SlotState() = default;

void SlotState::setCaptureQuality (double) {}

// Fades from currentDb to targetDb over the block, e.g. -6 to 0 dB scales from about 0.5 to 1.0,
// and leaves currentDb at the target even when an empty or cleared buffer skips the fade.
void SlotState::applyRampedGain (juce::AudioBuffer<float>& buffer, int numSamples, float& currentDb, float targetDb) noexcept
{
    if (approximatelyEqual (currentDb, targetDb))
    {
        if (! approximatelyEqual (targetDb, 0.0f))
            buffer.applyGain (0, numSamples, gainFromDb (targetDb));
        return;
    }

    if (buffer.getNumChannels() > 0 && numSamples >= 1 && ! buffer.hasBeenCleared())
        buffer.applyGainRamp (0, numSamples, gainFromDb (currentDb), gainFromDb (targetDb));
    currentDb = targetDb;
}

void SlotState::processWide (juce::AudioBuffer<float>& buffer, const SlotControls& controls) noexcept
{
    const int n = buffer.getNumSamples();

    // Switching auto level on starts a fresh measurement.
    if (controls.autoLevel && ! autoLevel.autoLevelWasOn)
        autoLevel.resetMeasurement();
    autoLevel.autoLevelWasOn = controls.autoLevel;

    // The first block starts at the controls' gains rather than ramping.
    if (! gainsStarted)
    {
        currentInputDb = controls.inputDb;
        currentOutputDb = controls.outputDb;
        gainsStarted = true;
    }

    const bool measuring = autoLevel.isMeasuring (controls.autoLevel);
    // The peak is taken before the input gain.
    const float inputPeak = measuring ? AutoLevel::peak (buffer, n) : 0.0f;

    applyRampedGain (buffer, n, currentInputDb, controls.inputDb);
    processModule (buffer, controls.autoLevel, inputPeak, n);
    applyRampedGain (buffer, n, currentOutputDb, controls.outputDb);
}

void SlotState::processModule (juce::AudioBuffer<float>& buffer, bool autoLevelOn, float inputPeak, int numSamples) noexcept
{
    const bool measuring = autoLevel.isMeasuring (autoLevelOn);

    if (kind == impulseResponseKind)
        processConvolution (buffer, numSamples);

    autoLevel.measureAndApply (buffer, autoLevelOn, measuring, inputPeak, numSamples, sampleRate);
}

void SlotState::processConvolution (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    if (convolution == nullptr)
        return;
    juce::dsp::AudioBlock<float> block (buffer.getArrayOfWritePointers(), (size_t) buffer.getNumChannels(), (size_t) numSamples);
    convolution->process (juce::dsp::ProcessContextReplacing<float> (block));
}
} // namespace vantoli
