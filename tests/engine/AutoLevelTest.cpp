/*
 * Tests the automatic level correction and the input-gain ramp of a slot state, using
 * test::SpyState whose module is a fixed gain. feed pushes 10 ms sine blocks through processWide
 * and measures the overall gain of the last block. From that and from autoLevelSettled and
 * autoGainDb the tests check how long measuring takes, how the correction glides in and its ±24 dB
 * limit. They also check restoring and remeasuring a saved result, switching the correction off
 * and back on, and how input-gain changes ramp.
 */
#include <gtest/gtest.h>

#include "SlotState.h"
#include "SpyState.h"

using namespace vantoli;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 480; // 10 ms

struct Run
{
    float lastGain = 0.0f; // output / input over the last block's peak
    int blocks = 0;
};

// Feeds blocks of a sine at the given peak through the state, with automatic level on
// (unless told otherwise), and reports the module-plus-correction gain of the last block.
Run feed (SlotState& state, float peak, double seconds, bool autoLevel = true)
{
    Run run;
    SlotControls controls;
    controls.autoLevel = autoLevel;
    // For example 1.49 s is 149 blocks and 0.01 s is one, so the settle tests can step exactly
    // across the 150-block boundary.
    const int count = (int) std::lround (seconds * rate / block);
    for (int b = 0; b < count; ++b)
    {
        juce::AudioBuffer<float> buffer (1, block);
        for (int i = 0; i < block; ++i)
            buffer.setSample (0, i, peak * std::sin (juce::MathConstants<float>::twoPi * 100.0f * (float) i / (float) block));
        state.processWide (buffer, controls);
        // A peak of zero reports a gain of 0 rather than dividing by zero.
        run.lastGain = peak > 0.0f ? buffer.getMagnitude (0, 0, block) / peak : 0.0f;
        ++run.blocks;
    }
    return run;
}

std::unique_ptr<test::SpyState> moduleWithGainDb (float db)
{
    auto s = std::make_unique<test::SpyState> (1, juce::Decibels::decibelsToGain (db));
    // The prepare arguments are rate, block size and one input and one output channel.
    s->prepare ({ rate, block, 1, 1 });
    return s;
}
} // namespace

TEST (AutoLevel, AttenuatingModuleSettlesAfterOneAndAHalfSecondsOfSignal)
{
    auto state = moduleWithGainDb (-6.0f);
    const float sineAtMinus12 = juce::Decibels::decibelsToGain (-12.0f);
    // 149 blocks are one short of 1.5 s, so the measurement is still open.
    feed (*state, sineAtMinus12, 1.49);
    EXPECT_FALSE (state->autoLevelSettled());
    feed (*state, sineAtMinus12, 0.01);
    ASSERT_TRUE (state->autoLevelSettled());
    EXPECT_NEAR (state->autoGainDb(), 6.0f, 1e-3f);

    // ~150 ms time constant: after 150 ms about 63 % of the way, after 1.5 s all of it.
    const auto after150ms = feed (*state, sineAtMinus12, 0.15);
    const float target = juce::Decibels::decibelsToGain (6.0f);
    // Dividing out the module's −6 dB leaves only the correction being applied.
    const float applied = after150ms.lastGain / juce::Decibels::decibelsToGain (-6.0f);
    EXPECT_NEAR ((applied - 1.0f) / (target - 1.0f), 1.0f - std::exp (-1.0f), 0.06f);
    const auto later = feed (*state, sineAtMinus12, 1.5);
    // The −6 dB module and +6 dB correction cancel to unity overall.
    EXPECT_NEAR (later.lastGain, 1.0f, 1e-3f);
}

TEST (AutoLevel, ResultIsLimitedToTwentyFourDecibels)
{
    auto state = moduleWithGainDb (30.0f);
    feed (*state, 0.01f, 1.6);
    ASSERT_TRUE (state->autoLevelSettled());
    // A +30 dB module calls for −30 dB of correction, which is clamped to −24.
    EXPECT_FLOAT_EQ (state->autoGainDb(), -24.0f);
}

TEST (AutoLevel, SilenceSettlesAtZeroAfterTenSeconds)
{
    auto state = moduleWithGainDb (-6.0f);
    // 999 blocks of silence are not enough; the next two reach 1001 blocks, past ten seconds.
    feed (*state, 0.0f, 9.99);
    EXPECT_FALSE (state->autoLevelSettled());
    feed (*state, 0.0f, 0.02);
    EXPECT_TRUE (state->autoLevelSettled());
    EXPECT_EQ (state->autoGainDb(), 0.0f);
}

TEST (AutoLevel, RestoreAppliesTheSavedGainOnTheFirstBlockWithoutGlide)
{
    auto state = moduleWithGainDb (0.0f);
    state->restoreAutoLevel (3.5f);
    const auto run = feed (*state, 0.25f, 0.01);
    // One 10 ms block is already at the full 3.5 dB, with no ramp from unity.
    EXPECT_NEAR (run.lastGain, juce::Decibels::decibelsToGain (3.5f), 1e-4f);
    EXPECT_TRUE (state->autoLevelSettled());
    EXPECT_FLOAT_EQ (state->autoGainDb(), 3.5f);
}

TEST (AutoLevel, RemeasureGlidesTowardsUnityUntilTheNewResult)
{
    auto state = moduleWithGainDb (0.0f);
    state->restoreAutoLevel (6.0f);
    feed (*state, 0.25f, 0.1);
    state->remeasureAutoLevel();
    EXPECT_FALSE (state->autoLevelSettled());
    const auto measuring = feed (*state, 0.25f, 1.0);
    // While remeasuring, the old 6 dB has glided back to unity with this 0 dB module.
    EXPECT_NEAR (measuring.lastGain, 1.0f, 0.01f);
    feed (*state, 0.25f, 0.6);
    EXPECT_TRUE (state->autoLevelSettled());
    EXPECT_NEAR (state->autoGainDb(), 0.0f, 1e-3f);
}

TEST (AutoLevel, SwitchingOffGlidesBackToUnityAndKeepsTheResult)
{
    auto state = moduleWithGainDb (-6.0f);
    feed (*state, 0.25f, 3.0);
    ASSERT_TRUE (state->autoLevelSettled());
    const auto off = feed (*state, 0.25f, 1.5, false);
    // With the correction off, only the module's −6 dB remains after the glide.
    EXPECT_NEAR (off.lastGain, juce::Decibels::decibelsToGain (-6.0f), 1e-3f);
    EXPECT_TRUE (state->autoLevelSettled());
    // The measured result is kept while the correction is off.
    EXPECT_NEAR (state->autoGainDb(), 6.0f, 1e-3f);

    // On again: a fresh measurement.
    feed (*state, 0.25f, 0.01);
    EXPECT_FALSE (state->autoLevelSettled());
}

TEST (SlotGains, NewStateStartsAtTheCurrentGainsWithoutARamp)
{
    test::SpyState state (1, 1.0f);
    SlotControls controls;
    controls.inputDb = 6.0f;
    auto buffer = test::constantBuffer (1, 100, 0.1f);
    state.processWide (buffer, controls);
    // 1.9953 is the gain for 6 dB; the first block is already at full gain at sample 0.
    EXPECT_NEAR (buffer.getSample (0, 0), 0.1f * 1.9953f, 1e-4f);
    EXPECT_NEAR (buffer.getSample (0, 99), 0.1f * 1.9953f, 1e-4f);
}

TEST (SlotGains, InputChangeRampsAcrossOneBlock)
{
    test::SpyState state (1, 1.0f);
    SlotControls controls;
    auto buffer = test::constantBuffer (1, 100, 1.0f);
    state.processWide (buffer, controls);
    controls.inputDb = 12.0f;
    buffer = test::constantBuffer (1, 100, 1.0f);
    state.processWide (buffer, controls);
    const float g1 = juce::Decibels::decibelsToGain (12.0f);
    EXPECT_FLOAT_EQ (buffer.getSample (0, 0), 1.0f);
    // The ramp is linear over the 100-sample block: sample i gets 1 + (i / 100)(g1 − 1), so sample
    // 50 is halfway there.
    EXPECT_NEAR (buffer.getSample (0, 50), 1.0f + 0.5f * (g1 - 1.0f), 1e-4f);
    EXPECT_NEAR (buffer.getSample (0, 99), 1.0f + 0.99f * (g1 - 1.0f), 1e-4f);
    buffer = test::constantBuffer (1, 100, 1.0f);
    state.processWide (buffer, controls);
    // The following block starts at the full 12 dB gain of 3.981.
    EXPECT_NEAR (buffer.getSample (0, 0), 3.981f, 1e-3f);
}
