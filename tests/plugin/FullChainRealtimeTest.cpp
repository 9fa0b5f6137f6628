// A full chain of eight slots (captures with and without resampling, impulse responses,
// band splitting, automatic level) never allocates, frees or locks on the audio thread,
// through chain changes, parameter moves, installs, and bypasses and changes of bands
// made while earlier ones still fade.
#include <gtest/gtest.h>

#include "RealtimeGuard.h"
#include "TestFiles.h"

using namespace vantoli;
using namespace vantoli::test;

TEST (Realtime, FullChainOfEightSlotsNeverAllocatesFreesOrLocks)
{
    // Without interposition the guard counts nothing, so the zero checks at the end would pass
    // without testing anything; the test skips instead.
    if (! interpositionActive())
        GTEST_SKIP() << "allocation counting is not active in this build";

    TestFolder files;
    const auto resampled = files.capture ("at48k.nam", 48000.0).getFullPathName();
    // Only this capture and the cab response match the prepared 44.1 kHz rate; the 48 kHz capture
    // and room response run resampled.
    const auto native = files.capture ("at44k.nam", 44100.0, nullptr, 3).getFullPathName();
    const auto ir = files.impulseResponse ("cab.wav", 44100.0, 0.2, 2, 0.7f).getFullPathName();
    const auto otherIr = files.impulseResponse ("room.wav", 48000.0, 0.05, 1, 0.9f).getFullPathName();
    const auto slimmable = files.slimmableCapture ("slim.nam").getFullPathName();
    const auto container = files.slimmableCapture ("sizes.nam", true).getFullPathName();

    VantoliProcessor p;
    // The maximum of 256 is below the 700-sample buffer, so many blocks are longer than the
    // processor was prepared for.
    p.prepareToPlay (44100.0, 256);
    // The third chain leaves slots 1, 3 and 5 empty, so chain changes also clear slots that were
    // playing.
    const juce::String chains[] = {
        chainOf ({ resampled, native, ir, slimmable, container, otherIr, resampled, native }),
        chainOf ({ native, slimmable, otherIr, container, ir, resampled, native, ir }),
        chainOf ({ resampled, "", ir, "", native, "", slimmable, otherIr }),
    };
    setChain (p, chains[0]);
    ASSERT_TRUE (waitForLoads (p, 60000));
    for (int i = 0; i < numSlots; ++i)
    {
        // Each slot starts with its own band count from i % 8, and automatic level is on in the
        // even slots only.
        setParameter (p, slotBandsId (i), (float) (i % 8));
        setParameter (p, slotSlopeId (i), (float) (i % 3));
        setParameter (p, slotAutoGainId (i), i % 2 == 0 ? 1.0f : 0.0f);
    }
    p.timerCallback();

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, 700);
    juce::Random random (11);
    RealtimeCounts total;
    int loadedSlotsSeen = 0;
    int bandChangesWhileFading = 0;
    int bypassFadesSeen = 0;

    for (int block = 0; block < 400; ++block)
    {
        // Chains change at blocks 30, 90, 150 and so on; (block / 60) % 3 picks chains 0, 1, 2, 0,
        // ..., so block 30 sets chain 0 again and block 90 sets chain 1.
        if (block % 60 == 30)
            setChain (p, chains[(block / 60) % 3]);
        if (block % 9 == 0)
        {
            const int slot = block % numSlots;
            setParameter (p, slotInputId (slot), (float) (block % 12) - 6.0f);
            setParameter (p, slotTrimId (slot), (float) (block % 7) - 3.0f);
            setParameter (p, slotLowHzId (slot), 100.0f + (float) (block % 5) * 80.0f);
            setParameter (p, slotHighHzId (slot), 1500.0f + (float) (block % 4) * 900.0f);
            setParameter (p, slotSlopeId (slot), (float) (block % 3));
            setParameter (p, slotBandsId (slot), (float) (block % 8));
            setParameter (p, slotQualityId (slot), (float) (block % 10) / 10.0f);
            // The neighbouring slot's bypass follows block parity: off at block 0, on at block 9,
            // off at block 18, so each move starts a bypass fade.
            setParameter (p, slotBypassId ((slot + 1) % numSlots), (float) (block % 2));
            setParameter (p, "output", (float) (block % 5) - 2.0f);
            p.requestRemeasure (slot);
            p.timerCallback();
        }
        if (block % 9 == 1)
        {
            // The bands change again while the last change may still be fading.
            const int slot = (block - 1) % numSlots;
            if (auto* s = p.engine.slot (slot).state.load(); s != nullptr
                && s->bandsMoving())
                ++bandChangesWhileFading;
            setParameter (p, slotBandsId (slot), (float) ((block + 4) % 8));
            p.timerCallback();
        }
        if (block % 4 == 0)
        {
            // Lets posted message-thread work, such as finished loads, be delivered before the
            // timer runs.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
            p.timerCallback();
        }

        int samples = 1 + random.nextInt (700);
        if (block % 9 == 0)
            samples = juce::jmin (samples, 100); // shorter than a fade
        // Reallocation is avoided, so the 700-sample allocation is reused; this resize also
        // happens outside the guard.
        buffer.setSize (2, samples, false, false, true);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < samples; ++i)
                buffer.setSample (c, i, 0.5f * (random.nextFloat() - 0.5f));

        {
            // The guard spans only processBlock, so allocation by the message-thread calls above
            // is not counted.
            RealtimeGuard guard;
            p.processBlock (buffer, midi);
            const auto counts = guard.counts();
            total.allocations += counts.allocations;
            total.frees += counts.frees;
            total.locks += counts.locks;
        }

        int loaded = 0;
        for (int i = 0; i < numSlots; ++i)
            if (auto* s = p.engine.slot (i).state.load(); s != nullptr && s->module().kind() != ModuleKind::empty)
            {
                ++loaded;
                if (s->bypassMoving())
                    ++bypassFadesSeen;
            }
        // The peak must reach numSlots, which only the fully filled chains can give, so the zero
        // counts cover a full chain playing.
        loadedSlotsSeen = juce::jmax (loadedSlotsSeen, loaded);
    }

    EXPECT_EQ (loadedSlotsSeen, numSlots);
    EXPECT_GT (bandChangesWhileFading, 0);
    EXPECT_GT (bypassFadesSeen, 0);
    EXPECT_EQ (total.allocations, 0);
    EXPECT_EQ (total.frees, 0);
    EXPECT_EQ (total.locks, 0);
}
