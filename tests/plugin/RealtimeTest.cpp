// The audio thread allocates, frees and locks nothing: processBlock runs under a guard
// that counts heap operations and mutex locks, across installs, retires, bypass flips,
// changes of bands, the crossfades they start and parameter changes made between blocks
// on the message thread.
#include <gtest/gtest.h>

#include <cmath>

#include "PluginProcessor.h"
#include "RealtimeGuard.h"
#include "SpyState.h"
#include "TestFiles.h"

using namespace vantoli;
using vantoli::test::setParameter;

TEST (Realtime, ProcessBlockNeverAllocatesFreesOrLocks)
{
    // Without interposition the counts would stay at zero and the test would pass without checking
    // anything, so it is skipped instead.
    if (! test::interpositionActive())
        GTEST_SKIP() << "allocation counting is not active in this build";

    VantoliProcessor p;
    p.prepareToPlay (48000.0, 256);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, 1000);
    juce::Random random (7);

    test::RealtimeCounts total;
    for (int block = 0; block < 200; ++block)
    {
        // Message-thread work between blocks.
        if (block % 7 == 0)
        {
            // Spies with one or two channels and a latency of 0 to 2 are installed into rotating
            // slots every seventh block. They are prepared here, outside the guard.
            auto spy = std::make_unique<test::SpyState> (1 + block % 2, 0.9f, block % 3);
            spy->prepare ({ 48000.0, 256, 2, 2 });
            ASSERT_TRUE (p.engine.installSlot (block % numSlots, std::move (spy)));
        }
        if (block % 11 == 0)
            setParameter (p, "bypass", (block / 11) % 2 == 0 ? 1.0f : 0.0f);
        if (block % 5 == 0)
        {
            // The output moves between -6 and +6 dB every fifth block, together with a slot input,
            // a slot bypass, a bands setting, auto-gain, a remeasure request and a restored level.
            setParameter (p, "output", (float) (block % 13) - 6.0f);
            setParameter (p, slotInputId (block % numSlots), (float) (block % 9));
            setParameter (p, slotBypassId ((block + 3) % numSlots), (float) (block % 2));
            setParameter (p, slotBandsId ((block + 5) % numSlots), (float) (block % 8));
            setParameter (p, slotAutoGainId (block % numSlots), 1.0f);
            p.requestRemeasure (block % numSlots);
            p.engine.postRestore ((block + 1) % numSlots, 2.0f);
        }
        if (block % 3 == 0)
            p.timerCallback();

        // Blocks of 1 to 1000 samples, up to nearly four times the prepared 256.
        const int samples = 1 + random.nextInt (1000); // longer than prepared, too
        // With avoidReallocating set, the buffer keeps its 1000-sample storage, so resizing reuses
        // it.
        buffer.setSize (2, samples, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < samples; ++i)
                buffer.setSample (ch, i, random.nextFloat() - 0.5f);

        // Only the work between the guard's construction and counts() is measured, so the
        // preparation above is not counted.
        test::RealtimeGuard guard;
        p.processBlock (buffer, midi);
        const auto counts = guard.counts();
        total.allocations += counts.allocations;
        total.frees += counts.frees;
        total.locks += counts.locks;
    }

    // The totals over all 200 blocks must be zero.
    EXPECT_EQ (total.allocations, 0);
    EXPECT_EQ (total.frees, 0);
    EXPECT_EQ (total.locks, 0);
}

// Switches made while earlier ones are still fading, in blocks shorter and longer than
// a fade and than the prepared size.
TEST (Realtime, CrossfadesNeverAllocateFreeOrLock)
{
    if (! test::interpositionActive())
        GTEST_SKIP() << "allocation counting is not active in this build";

    VantoliProcessor p;
    p.prepareToPlay (48000.0, 256);
    auto owned = std::make_unique<test::SpyState> (2, 0.5f, 40);
    owned->prepare ({ 48000.0, 256, 2, 2 });
    auto* slot = owned.get();
    ASSERT_TRUE (p.engine.installSlot (0, std::move (owned)));

    struct Step
    {
        juce::String id;
        float value;
        int samples;
        // Whether each crossfade is still running after the block, given that fades last 240
        // samples.
        bool slotFading, bandsFading; // still, after the block (fades last 240 samples)
    };
    // Short blocks leave a fade running into the next switch. Blocks of 600 to 1000 samples finish
    // it, and the 30- and 16-sample blocks are shorter than any fade.
    const Step steps[] = {
        { slotBypassId (0), 1.0f, 64, true, false },   { slotBypassId (0), 0.0f, 64, true, false },
        { slotBandsId (0), 1.0f, 100, true, true },    { slotBandsId (0), 6.0f, 64, true, true },
        { slotBandsId (0), 7.0f, 1000, false, false }, { slotBandsId (0), 2.0f, 30, false, true },
        { slotBypassId (0), 1.0f, 600, false, false }, { "bypass", 1.0f, 64, false, false },
        { slotBypassId (0), 0.0f, 64, true, false },   { "bypass", 0.0f, 64, true, false },
        { "bypass", 1.0f, 900, false, false },         { "bypass", 0.0f, 16, false, false },
    };

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, 1000);
    test::RealtimeCounts total;
    // Four warm-up blocks come before the first switch.
    for (int block = 0; block < 4; ++block)
    {
        buffer.setSize (2, 64, false, false, true);
        p.processBlock (buffer, midi);
    }
    for (const auto& step : steps)
    {
        setParameter (p, step.id, step.value);
        p.timerCallback();
        buffer.setSize (2, step.samples, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < step.samples; ++i)
                buffer.setSample (ch, i, 0.5f * std::sin (0.03f * (float) i));

        {
            test::RealtimeGuard guard;
            p.processBlock (buffer, midi);
            const auto counts = guard.counts();
            total.allocations += counts.allocations;
            total.frees += counts.frees;
            total.locks += counts.locks;
        }
        // Checking the fade flags after each block shows that the guard covered blocks with a fade
        // left running as well as blocks where it ended.
        const bool bandsFading = slot->bandsFading();
        EXPECT_EQ (slot->bypassMoving(), step.slotFading) << step.id << " = " << step.value;
        EXPECT_EQ (bandsFading, step.bandsFading) << step.id << " = " << step.value;
    }

    EXPECT_EQ (total.allocations, 0);
    EXPECT_EQ (total.frees, 0);
    EXPECT_EQ (total.locks, 0);
}

TEST (Realtime, GuardSeesAllocationsAndLocks)
{
    if (! test::interpositionActive())
        GTEST_SKIP() << "allocation counting is not active in this build";
    std::mutex m;
    test::RealtimeGuard guard;
    auto* v = new std::vector<int> (100);
    delete v;
    {
        const std::lock_guard<std::mutex> lock (m);
    }
    const auto counts = guard.counts();
    // The vector gives at least two allocations and two frees, and the lock_guard at least one
    // lock.
    EXPECT_GE (counts.allocations, 2);
    EXPECT_GE (counts.frees, 2);
    EXPECT_GE (counts.locks, 1);
}
