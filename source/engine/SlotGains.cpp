/*
 * Starts each block's slot gains and applies the ramped gain used on both sides of the module.
 */
#include "SlotGains.h"

#include "Approx.h"
#include "SlotValues.h"

namespace vantoli
{
bool SlotGains::begin (const SlotControls& controls) noexcept
{
    // Only the off-to-on edge restarts measuring; staying on keeps the current measurement.
    if (controls.autoLevel && ! level.autoLevelWasOn)
        level.resetMeasurement();
    level.autoLevelWasOn = controls.autoLevel;

    if (started)
        return false;
    currentInputDb = controls.inputDb;
    currentOutputDb = controls.outputDb;
    started = true;
    return true;
}

void SlotGains::applyRampedGain (juce::AudioBuffer<float>& buffer, int numSamples, float& currentDb, float targetDb) noexcept
{
    if (! std::isfinite (currentDb))
        currentDb = targetDb;

    if (approximatelyEqual (currentDb, targetDb))
    {
        // Steady gain is applied as a constant, and skipped at 0 dB.
        if (! approximatelyEqual (targetDb, 0.0f))
            buffer.applyGain (0, numSamples, gainFromDb (targetDb));
        return;
    }

    // A cleared buffer skips the ramp, but currentDb still moves to the target.
    if (buffer.getNumChannels() > 0 && numSamples >= 1 && ! buffer.hasBeenCleared())
        buffer.applyGainRamp (0, numSamples, gainFromDb (currentDb), gainFromDb (targetDb));
    currentDb = targetDb;
}
} // namespace vantoli
