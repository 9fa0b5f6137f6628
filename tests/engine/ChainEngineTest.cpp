/*
 * Tests ChainEngine in the order a host uses it. installSlot queues a state the caller hands over,
 * takeInstalls moves queued states into the slot table, processSlots runs the installed slots over
 * one buffer, and destroyRetired frees the states that were replaced. SpyState scales the buffer
 * by its gain and records its calls, channel counts and block sizes, so each test checks output
 * samples and those counters. When a shared atomic counter is passed, it counts destroyed states,
 * so ownership can be checked after retiring and releasing.
 */
#include <gtest/gtest.h>

#include "ChainEngine.h"
#include "SpyState.h"

using namespace vantoli;
using vantoli::test::SpyState;

namespace
{
// Defaults are two channels, unity gain, no latency and no destruction counter; the state is
// returned as the base type so it can go straight to installSlot.
std::unique_ptr<SlotState> spy (int channels = 2, float gain = 1.0f, int latency = 0, std::atomic<int>* destroyed = nullptr)
{
    return std::make_unique<SpyState> (channels, gain, latency, destroyed);
}
} // namespace

TEST (ChainEngine, StateInstalledWhileStoppedWaitsAndIsActiveOnFirstBlock)
{
    std::atomic<int> destroyed { 0 }; // outlives the engine, which destroys the states it still holds
    ChainEngine engine;
    ASSERT_TRUE (engine.installSlot (0, spy (2, 0.5f, 0, &destroyed)));
    // installSlot only queues: the slot's state pointer stays null until takeInstalls runs.
    EXPECT_EQ (engine.slot (0).state.load(), nullptr);

    auto buffer = test::constantBuffer (2, 64, 1.0f);
    // takeInstalls must come before processSlots; a gain of 0.5 on a constant 1.0 then gives 0.5
    // on every channel and sample.
    engine.takeInstalls();
    engine.processSlots (buffer);
    EXPECT_FLOAT_EQ (buffer.getSample (0, 10), 0.5f);
    EXPECT_FLOAT_EQ (buffer.getSample (1, 63), 0.5f);

    // The replaced state goes to the retire queue and is destroyed by the message thread.
    ASSERT_TRUE (engine.installSlot (0, spy (2, 0.25f, 0, &destroyed)));
    engine.takeInstalls();
    // The first state is now out of the slot but not yet destroyed; only destroyRetired raises the
    // count from 0 to 1.
    EXPECT_EQ (destroyed.load(), 0);
    engine.destroyRetired();
    EXPECT_EQ (destroyed.load(), 1);
}

// The installs are spread over the slots with i % numSlots, so the limit of 63 applies to the
// whole queue between two takeInstalls calls, not to each slot.
TEST (ChainEngine, SixtyThreeQueuedThenTheNextIsRefusedAndStaysWithTheCaller)
{
    ChainEngine engine;
    for (int i = 0; i < 63; ++i)
        ASSERT_TRUE (engine.installSlot (i % numSlots, spy())) << i;

    std::unique_ptr<SlotState> extra = spy();
    auto* raw = extra.get();
    EXPECT_FALSE (engine.installSlot (0, std::move (extra)));
    // On refusal the unique_ptr still owns the same object, so the caller keeps the state.
    EXPECT_EQ (extra.get(), raw);

    // Once the audio thread takes the queue there is room again.
    engine.takeInstalls();
    // The state that was refused is now accepted, since takeInstalls emptied the queue.
    EXPECT_TRUE (engine.installSlot (0, std::move (extra)));
}

// Each pass takes installs and processes a block but never calls destroyRetired, so replaced
// states pile up until installs are refused rather than dropped.
TEST (ChainEngine, InstallsThatWouldOverflowTheRetireQueueAreRefusedSoNoStateIsAbandoned)
{
    std::atomic<int> destroyed { 0 }; // outlives the engine, which destroys the states it still holds
    ChainEngine engine;
    auto buffer = test::constantBuffer (2, 16, 0.5f);
    int installed = 0;
    int refused = 0;
    // Many more replacements than the retire queue holds, with no destroyRetired between.
    for (int i = 0; i < 200; ++i)
    {
        if (engine.installSlot (i % numSlots, spy (2, 1.0f, 0, &destroyed)))
            ++installed;
        else
            ++refused; // stays with the caller, destroyed here
        engine.takeInstalls();
        engine.processSlots (buffer);
    }
    EXPECT_GT (refused, 0);
    engine.destroyRetired();
    EXPECT_TRUE (engine.installSlot (0, spy (2, 1.0f, 0, &destroyed))) << "draining makes room again";
    ++installed;
    engine.releaseResources();
    // 200 states made in the loop plus one after it; equality means each was destroyed exactly
    // once, whether it was refused, retired or still held at releaseResources.
    EXPECT_EQ (destroyed.load(), 200 + 1) << installed << " installed, " << refused << " refused";
}

TEST (ChainEngine, SlotOutsideTheTableIsRefused)
{
    ChainEngine engine;
    std::unique_ptr<SlotState> s = spy();
    // Both -1 and numSlots lie outside the table, and s must still own its state afterwards.
    EXPECT_FALSE (engine.installSlot (-1, s));
    EXPECT_FALSE (engine.installSlot (numSlots, s));
    EXPECT_NE (s, nullptr);
}

TEST (ChainEngine, BypassedSlotNeitherProcessesNorAppliesCommandsNorPublishes)
{
    ChainEngine engine;
    auto owned = std::make_unique<SpyState> (2, 0.5f);
    auto* state = owned.get();
    ASSERT_TRUE (engine.installSlot (3, std::move (owned)));
    engine.takeInstalls();

    engine.slot (3).bypass = true;
    // Posts an auto-gain value in dB for slot 3; while the slot is bypassed the value stays
    // pending.
    engine.postRestore (3, 6.0f);
    engine.slot (3).publishedAutoGainDb = -1.0f; // whatever was published last must stay

    auto buffer = test::constantBuffer (2, 32, 1.0f);
    engine.processSlots (buffer);
    EXPECT_EQ (state->calls, 0);
    EXPECT_FLOAT_EQ (buffer.getSample (0, 0), 1.0f);
    EXPECT_FALSE (state->autoLevelSettled());
    EXPECT_FLOAT_EQ (engine.slot (3).publishedAutoGainDb.load(), -1.0f);

    // Un-bypassing applies the pending command on the next block and publishes.
    engine.slot (3).bypass = false;
    // The first block after un-bypassing makes one call, applies the pending 6 dB, and publishes
    // both the gain and the settled flag.
    engine.processSlots (buffer);
    EXPECT_EQ (state->calls, 1);
    EXPECT_TRUE (state->autoLevelSettled());
    EXPECT_FLOAT_EQ (engine.slot (3).publishedAutoGainDb.load(), 6.0f);
    EXPECT_TRUE (engine.slot (3).publishedSettled.load());
}

TEST (ChainEngine, CommandIsAppliedOnceAndAgainToEveryNewState)
{
    ChainEngine engine;
    // Posted before any state exists, so the command must wait for the first installed state.
    engine.postRestore (0, 3.5f);
    ASSERT_TRUE (engine.installSlot (0, spy()));
    engine.takeInstalls();
    auto buffer = test::constantBuffer (1, 16, 0.1f);
    engine.processSlots (buffer);
    auto* first = engine.slot (0).state.load();
    EXPECT_FLOAT_EQ (first->autoGainDb(), 3.5f);

    // Clears the settled flag; processing again leaves it clear, which shows the command is not
    // applied a second time to the same state.
    first->remeasureAutoLevel(); // as if it measured on; the command must not be re-applied
    engine.processSlots (buffer);
    EXPECT_FALSE (first->autoLevelSettled());

    // A fresh state in the same slot gets the same command again on its first block.
    ASSERT_TRUE (engine.installSlot (0, spy()));
    engine.takeInstalls();
    engine.processSlots (buffer);
    EXPECT_FLOAT_EQ (engine.slot (0).state.load()->autoGainDb(), 3.5f);
    EXPECT_TRUE (engine.slot (0).state.load()->autoLevelSettled());
}

TEST (ChainEngine, NarrowerSlotProcessesFirstChannelAndCopiesItOnward)
{
    ChainEngine engine;
    // A one-channel state with gain 2 in a two-channel buffer: channel 0 goes from 0.1·i to 0.2·i,
    // and channel 1 is overwritten with that result, so its -1 is discarded.
    auto owned = std::make_unique<SpyState> (1, 2.0f);
    auto* state = owned.get();
    ASSERT_TRUE (engine.installSlot (0, std::move (owned)));
    engine.takeInstalls();

    juce::AudioBuffer<float> buffer (2, 8);
    for (int i = 0; i < 8; ++i)
    {
        buffer.setSample (0, i, 0.1f * (float) i);
        buffer.setSample (1, i, -1.0f);
    }
    engine.processSlots (buffer);
    // channelCounts[0] is the channel count the state was given on its first call.
    EXPECT_EQ (state->channelCounts[0], 1);
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_FLOAT_EQ (buffer.getSample (0, i), 0.2f * (float) i);
        EXPECT_FLOAT_EQ (buffer.getSample (1, i), buffer.getSample (0, i));
    }
}

TEST (ChainEngine, EmptyKindIsSkipped)
{
    ChainEngine engine;
    // Built with ModuleKind::empty, so it is installed but processSlots never calls it, and the
    // audio passes unchanged.
    auto owned = std::make_unique<SpyState> (test::spyModule (2, 0, ModuleKind::empty), 0.5f);
    auto* state = owned.get();
    ASSERT_TRUE (engine.installSlot (0, std::move (owned)));
    engine.takeInstalls();
    auto buffer = test::constantBuffer (2, 8, 1.0f);
    engine.processSlots (buffer);
    EXPECT_EQ (state->calls, 0);
    EXPECT_FLOAT_EQ (buffer.getSample (1, 7), 1.0f);
}

TEST (ChainEngine, SlotsRunInSlotOrderOnTheSameBuffer)
{
    ChainEngine engine;
    ASSERT_TRUE (engine.installSlot (5, spy (2, 3.0f)));
    ASSERT_TRUE (engine.installSlot (1, spy (2, 0.5f)));
    engine.takeInstalls();
    auto buffer = test::constantBuffer (2, 4, 1.0f);
    engine.processSlots (buffer);
    // Both slots act on the same buffer, so their gains compound: 1.0 × 0.5 × 3.0 = 1.5.
    EXPECT_FLOAT_EQ (buffer.getSample (0, 0), 1.5f);
}

TEST (ChainEngine, ReleaseResourcesDestroysEverythingPassesAudioAndClearsRecords)
{
    std::atomic<int> destroyed { 0 }; // outlives the engine, which destroys the states it still holds
    ChainEngine engine;
    // Three states share the counter: this one is retired, the next one is installed, and the
    // third is still queued when releaseResources runs.
    auto s1 = std::make_unique<SpyState> (test::spyModule (2, 10, ModuleKind::capture, "/captures/a.nam"), 0.5f, &destroyed);
    ASSERT_TRUE (engine.installSlot (0, std::move (s1)));
    engine.takeInstalls();
    ASSERT_TRUE (engine.installSlot (0, spy (2, 0.5f, 0, &destroyed))); // retires the first
    engine.takeInstalls();
    ASSERT_TRUE (engine.installSlot (2, spy (2, 0.5f, 0, &destroyed))); // still queued
    // installedSlot already reports the record of the queued install, before takeInstalls has
    // moved it.
    EXPECT_EQ (engine.installedSlot (2).kind, ModuleKind::capture);

    engine.releaseResources();
    EXPECT_EQ (destroyed.load(), 3);
    for (int i = 0; i < numSlots; ++i)
    {
        const auto record = engine.installedSlot (i);
        EXPECT_EQ (record.kind, ModuleKind::empty);
        EXPECT_TRUE (record.path.isEmpty());
        EXPECT_EQ (record.latencySamples, 0);
        EXPECT_EQ (engine.slot (i).state.load(), nullptr);
    }

    // After release every slot is empty, so the block passes unchanged at 0.75.
    engine.takeInstalls();
    auto buffer = test::constantBuffer (2, 16, 0.75f);
    engine.processSlots (buffer);
    EXPECT_FLOAT_EQ (buffer.getSample (0, 15), 0.75f);
    EXPECT_FLOAT_EQ (buffer.getSample (1, 0), 0.75f);
}

TEST (ChainEngine, LatencySumIsReportedOnceWhenItChanges)
{
    ChainEngine engine;
    ASSERT_TRUE (engine.installSlot (0, spy (2, 1.0f, 0)));
    // A latency of 0 leaves the sum at 0, so no change is flagged.
    EXPECT_FALSE (engine.takeLatencyChanged());
    ASSERT_TRUE (engine.installSlot (1, spy (2, 1.0f, 64)));
    EXPECT_EQ (engine.getLatencySum(), 64);
    // takeLatencyChanged reports the change from 0 to 64 once and clears the flag as it reads.
    EXPECT_TRUE (engine.takeLatencyChanged());
    EXPECT_FALSE (engine.takeLatencyChanged());

    // A replacement with the same 64 samples leaves the sum unchanged, so no flag is raised.
    ASSERT_TRUE (engine.installSlot (1, spy (2, 1.0f, 64)));
    EXPECT_FALSE (engine.takeLatencyChanged());
}

// Bypass crossfades between the slot's output and its input over the fade length, whether
// the fade spans blocks or fits in one; after it the output is exactly the input (and the
// slot runs no more) or exactly the slot's output.
TEST (ChainEngine, BypassCrossfadesThenLeavesTheInputOrTheSlotExactly)
{
    // Blocks of 64 make the fade span many blocks; 1000 is the largest block the state is prepared
    // for.
    for (const int block : { 64, 1000 })
    {
        ChainEngine engine;
        auto owned = std::make_unique<SpyState> (2, 0.5f);
        owned->prepare ({ 48000.0, 1000, 2, 2 });
        auto* state = owned.get();
        const int fade = state->fadeLength();
        ASSERT_GT (fade, 100);
        ASSERT_TRUE (engine.installSlot (0, std::move (owned)));
        engine.takeInstalls();

        struct Run
        {
            int calls = 0, processed = 0, firstWrong = -1;
        };
        // Sets bypass, then processes enough blocks to cover the fade plus two more. Channel 1
        // must follow a linear ramp that reaches `to` at sample fade − 1, within 1e-5, and then
        // equal `to` exactly. For example, going from 0.5 to 1.0 over a fade of F samples, sample
        // 0 expects 0.5 + 0.5/F and sample F − 1 expects 1.0.
        auto run = [&] (bool bypass, float from, float to) {
            engine.slot (0).bypass = bypass;
            const int callsBefore = state->calls;
            Run r;
            for (int start = 0; start < fade + 2 * block; start += block)
            {
                auto buffer = test::constantBuffer (2, block, 1.0f);
                const int call = state->calls;
                engine.processSlots (buffer);
                // Counts only samples the state was actually given, by looking up this call's
                // entry in blockSizes.
                if (state->calls > call)
                    r.processed += state->blockSizes[(size_t) call];
                for (int i = 0; i < block; ++i)
                {
                    const int k = start + i;
                    const float expected = k < fade ? from + (to - from) * (float) (k + 1) / (float) fade : to;
                    const float tolerance = k < fade ? 1e-5f : 0.0f;
                    if (r.firstWrong < 0 && std::abs (buffer.getSample (1, i) - expected) > tolerance)
                        r.firstWrong = k;
                }
            }
            r.calls = state->calls - callsBefore;
            return r;
        };

        auto once = test::constantBuffer (2, block, 1.0f);
        // One unbypassed block first, so the slot is already running when the fade out starts.
        engine.processSlots (once);
        const auto out = run (true, 0.5f, 1.0f);
        EXPECT_EQ (out.firstWrong, -1) << "blocks of " << block;
        // While fading out, the state processes exactly fade samples and then stops being called.
        // The number of calls is the fade divided by the block size, rounded up; a fade of 300 in
        // blocks of 64 would take 5 calls.
        EXPECT_EQ (out.processed, fade) << "blocks of " << block;
        EXPECT_EQ (out.calls, (fade + block - 1) / block) << "blocks of " << block;
        // Un-bypassing ramps back from the input of 1.0 to the slot's output of 0.5.
        EXPECT_EQ (run (false, 1.0f, 0.5f).firstWrong, -1) << "blocks of " << block;
    }
}
