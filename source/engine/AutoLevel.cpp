/*
 * Runs one slot's level matching on the audio thread. While measuring, measureAndApply collects
 * the peak maxima and calls settle once enough active or total time has passed. It then moves the
 * applied linear gain part of the way towards its target on every block.
 */
#include "AutoLevel.h"

#include "Approx.h"
#include "SlotValues.h"

namespace vantoli
{
void AutoLevel::resetMeasurement() noexcept
{
    // autoGainLinear is kept, so the gain glides from where it is towards 1 instead of jumping.
    settled = false;
    autoGainDb = 0.0f;
    inputPeakMax = outputPeakMax = 0.0f;
    activeSamples = measuredSamples = 0.0;
}

void AutoLevel::restore (float db) noexcept
{
    autoGainDb = juce::jlimit (-limitDb, limitDb, db);
    autoGainLinear = gainFromDb (autoGainDb);
    autoLevelWasOn = true;
    settled = true;
}

float AutoLevel::peak (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    if (buffer.hasBeenCleared())
        return 0.0f;
    float result = 0.0f;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        result = juce::jmax (result, buffer.getMagnitude (ch, 0, numSamples));
    return result;
}

void AutoLevel::settle() noexcept
{
    autoGainDb = 0.0f;
    // Both peaks must clear the threshold, else the correction stays 0 dB. Example: an input max
    // of 0.5 and an output max of 0.125 give a ratio of 4, about +12 dB.
    if (inputPeakMax > inputThreshold && outputPeakMax > inputThreshold)
    {
        const float ratio = inputPeakMax / outputPeakMax;
        const float db = ratio > 0.0f ? juce::jmax (-100.0f, 20.0f * std::log10 (ratio)) : -100.0f;
        autoGainDb = juce::jlimit (-limitDb, limitDb, db);
    }
    settled = true;
}

void AutoLevel::measureAndApply (juce::AudioBuffer<float>& buffer, bool autoLevelOn, bool measuring, float inputPeak, int numSamples,
                                 double sampleRate) noexcept
{
    if (measuring)
    {
        const float outPeak = peak (buffer, numSamples);
        measuredSamples += numSamples;
        if (inputPeak > inputThreshold)
        {
            inputPeakMax = juce::jmax (inputPeakMax, inputPeak);
            outputPeakMax = juce::jmax (outputPeakMax, outPeak);
            activeSamples += numSamples;
        }
        // At 48 kHz this settles after 72000 samples above the threshold or 480000 in all,
        // whichever comes first.
        if (activeSamples >= activeSecondsToSettle * sampleRate || measuredSamples >= totalSecondsToSettle * sampleRate)
            settle();
    }

    const float target = (autoLevelOn && settled) ? gainFromDb (autoGainDb) : 1.0f;

    if (approximatelyEqual (autoGainLinear, target))
    {
        if (! approximatelyEqual (autoGainLinear, 1.0f))
            buffer.applyGain (0, numSamples, autoGainLinear);
        return;
    }

    // At 48 kHz a 512-sample block closes 512/7200, about 7 % of the remaining gap, so the gain
    // approaches its target exponentially.
    const double fraction = juce::jmin (1.0, numSamples / juce::jmax (1.0, glideSeconds * sampleRate));
    const float next = autoGainLinear + (target - autoGainLinear) * static_cast<float> (fraction);
    if (buffer.getNumChannels() > 0 && numSamples >= 1 && ! buffer.hasBeenCleared())
        buffer.applyGainRamp (0, numSamples, autoGainLinear, next);
    autoGainLinear = next;
}
} // namespace vantoli
