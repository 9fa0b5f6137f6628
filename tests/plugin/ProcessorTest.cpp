/*
 * Tests VantoliProcessor's audio path and the message-thread work around it: bus layouts, global
 * bypass, mono input on stereo output, long host blocks, the output gain ramp, zero-length blocks,
 * non-finite input and how hard switches step compared with a ramped gain. SpyState objects, put
 * into engine slots through installSlot, scale audio by a given gain and record the calls, channel
 * counts and block sizes they receive. Parameters are set through setParameter, and timerCallback
 * copies the slot parameters into the engine and publishes latency and status. Most tests call
 * prepareToPlay before processBlock, fixing the sample rate and the largest block the slots see.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "Clicks.h"
#include "PluginProcessor.h"
#include "SpyState.h"
#include "TestFiles.h"

using namespace vantoli;
using vantoli::test::SpyState;
using vantoli::test::setParameter;

namespace
{
juce::AudioProcessor::BusesLayout layout (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    // A layout with one input bus and one output bus.
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add (in);
    l.outputBuses.add (out);
    return l;
}

SpyState* installSpy (VantoliProcessor& p, int slot, int channels, float gain = 1.0f)
{
    auto owned = std::make_unique<SpyState> (channels, gain);
    auto* raw = owned.get();
    // Ownership passes to the engine, and the raw pointer is kept so the test can read what the
    // spy recorded. A refused install counts as a test failure.
    EXPECT_TRUE (p.engine.installSlot (slot, std::move (owned)));
    return raw;
}

// A slot state with band work buffers, as the loader prepares them.
SpyState* installPreparedSpy (VantoliProcessor& p, int slot, float gain, int block, int latency = 0)
{
    auto owned = std::make_unique<SpyState> (2, gain, latency);
    // The spy is prepared at 48 kHz with the given block size, so its band work buffers exist
    // before installSlot.
    owned->prepare ({ 48000.0, block, 2, 2 });
    auto* raw = owned.get();
    EXPECT_TRUE (p.engine.installSlot (slot, std::move (owned)));
    return raw;
}

bool allFinite (const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (ch, i)))
                return false;
    return true;
}

juce::AudioBuffer<float> ramp (int channels, int samples)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            b.setSample (ch, i, 0.001f * (float) (i % 500) * (ch == 0 ? 1.0f : -0.5f));
    return b;
}
} // namespace

TEST (Processor, AcceptsMonoAndStereoLayoutsExceptStereoIntoMono)
{
    using S = juce::AudioChannelSet;
    struct Case
    {
        S in, out;
        bool accepted;
    };
    // Mono to mono, mono to stereo and stereo to stereo are accepted. Stereo to mono, disabled
    // buses and other channel sets are refused.
    const Case cases[] = {
        { S::mono(), S::mono(), true },          { S::mono(), S::stereo(), true },     { S::stereo(), S::stereo(), true },
        { S::stereo(), S::mono(), false },       { S::disabled(), S::stereo(), false }, { S::stereo(), S::disabled(), false },
        { S::create5point1(), S::stereo(), false }, { S::stereo(), S::quadraphonic(), false },
    };
    VantoliProcessor p;
    for (const auto& c : cases)
        EXPECT_EQ (p.checkBusesLayoutSupported (layout (c.in, c.out)), c.accepted) << c.in.getDescription() << " -> " << c.out.getDescription();
}

TEST (Processor, BypassPassesInputWithChannelCopyAndInstallsNothingUntilOff)
{
    VantoliProcessor p;
    ASSERT_TRUE (p.setBusesLayout (layout (juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo())));
    p.prepareToPlay (48000.0, 256);
    setParameter (p, "bypass", 1.0f);
    // installSlot accepts the state, but while bypass is on it is not put into the slot.
    installSpy (p, 0, 2, 0.5f);

    juce::MidiBuffer midi;
    auto buffer = ramp (2, 256);
    auto input = buffer;
    p.processBlock (buffer, midi);
    for (int i = 0; i < 256; ++i)
    {
        EXPECT_EQ (buffer.getSample (0, i), input.getSample (0, i));
        // With mono input on stereo output, bypass copies channel 0 into both outputs and ignores
        // what was in channel 1.
        EXPECT_EQ (buffer.getSample (1, i), input.getSample (0, i));
    }
    EXPECT_EQ (p.engine.slot (0).state.load(), nullptr);

    // Off again, the chain fades in over the first 5 ms (240 samples), then plays alone.
    setParameter (p, "bypass", 0.0f);
    // The first block with bypass off puts the waiting state into slot 0.
    p.processBlock (buffer, midi);
    ASSERT_NE (p.engine.slot (0).state.load(), nullptr);
    // Sample 250 lies past the 240-sample fade, so the output is only the spy's 0.5 gain on the
    // input's channel 0.
    EXPECT_FLOAT_EQ (buffer.getSample (1, 250), 0.5f * input.getSample (0, 250));
}

TEST (Processor, MonoIntoStereoArrivesAtTheSlotsAsTwoEqualChannels)
{
    VantoliProcessor p;
    ASSERT_TRUE (p.setBusesLayout (layout (juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo())));
    p.prepareToPlay (48000.0, 128);
    // The input is processed as one channel and widened to two at the output.
    EXPECT_EQ (p.engine.spec().processChannels, 1);
    EXPECT_EQ (p.engine.spec().outputChannels, 2);
    auto* wide = installSpy (p, 0, 2);

    juce::MidiBuffer midi;
    auto buffer = ramp (2, 128); // the host leaves garbage in the extra output channel
    p.processBlock (buffer, midi);
    ASSERT_EQ (wide->calls, 1);
    EXPECT_EQ (wide->channelCounts[0], 2);
    // The spy gets two equal channels, so channel 0 has been copied over the host's second channel
    // before the slots run.
    EXPECT_TRUE (wide->channelsEqual[0]);
}

TEST (Processor, LongHostBlockRunsTheSlotsOnViewsOfThePreparedSize)
{
    VantoliProcessor p;
    p.prepareToPlay (48000.0, 512);
    auto* s = installSpy (p, 0, 2, 2.0f);

    juce::MidiBuffer midi;
    auto buffer = ramp (2, 1500);
    auto input = buffer;
    p.processBlock (buffer, midi);
    ASSERT_EQ (s->calls, 3);
    EXPECT_EQ (s->blockSizes[0], 512);
    EXPECT_EQ (s->blockSizes[1], 512);
    // 1500 samples with a prepared size of 512 split into 512, 512 and the remaining 1500 - 1024 =
    // 476.
    EXPECT_EQ (s->blockSizes[2], 476);
    // Checking both ends of every sub-block shows that the views cover the whole buffer with no
    // gap and no overlap.
    for (int i : { 0, 511, 512, 1023, 1024, 1499 })
        EXPECT_FLOAT_EQ (buffer.getSample (1, i), 2.0f * input.getSample (1, i)) << i;
}

TEST (Processor, OutputChangeRampsOverExactlyOneBlockThenHolds)
{
    VantoliProcessor p;
    p.prepareToPlay (48000.0, 100);
    juce::MidiBuffer midi;
    setParameter (p, "output", -6.0f);

    auto buffer = test::constantBuffer (2, 100, 1.0f);
    p.processBlock (buffer, midi);
    // -6 dB is 10^(-0.3), about 0.5012.
    const float target = std::pow (10.0f, -6.0f * 0.05f);
    for (int k : { 0, 1, 50, 99 })
        EXPECT_NEAR (buffer.getSample (0, k), 1.0f + (float) k * (target - 1.0f) / 100.0f, 1e-6f) << k;

    auto next = test::constantBuffer (2, 100, 1.0f);
    p.processBlock (next, midi);
    // The next block holds the target throughout.
    for (int k : { 0, 50, 99 })
        EXPECT_NEAR (next.getSample (1, k), 0.5012f, 1e-4f);
}

TEST (Processor, ZeroSampleBlockRunsNoSlotAndNoRamp)
{
    VantoliProcessor p;
    p.prepareToPlay (48000.0, 64);
    auto* s = installSpy (p, 0, 2);
    setParameter (p, "output", -6.0f);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> empty (2, 0);
    // A block of zero samples must call no slot and must not advance the gain ramp.
    p.processBlock (empty, midi);
    EXPECT_EQ (s->calls, 0);

    // The ramp is still ahead: the next real block starts at unity.
    auto buffer = test::constantBuffer (2, 64, 1.0f);
    p.processBlock (buffer, midi);
    // Because the ramp was not used up, it starts from unity here.
    EXPECT_FLOAT_EQ (buffer.getSample (0, 0), 1.0f);
}

TEST (Processor, TimerCopiesSlotParametersIntoTheEngine)
{
    VantoliProcessor p;
    setParameter (p, slotBypassId (2), 1.0f);
    setParameter (p, slotInputId (2), 6.5f);
    setParameter (p, slotTrimId (2), -3.0f);
    setParameter (p, slotBandsId (2), 5.0f);
    setParameter (p, slotLowHzId (2), 150.0f);
    setParameter (p, slotHighHzId (2), 4000.0f);
    setParameter (p, slotSlopeId (2), 1.0f);
    setParameter (p, slotAutoGainId (2), 1.0f);
    setParameter (p, slotQualityId (2), 0.25f);
    // The trim becomes outputDb and the slot's auto-gain switch becomes autoLevel. The frequencies
    // match within half a hertz, and slot 3 shows that only slot 2 was touched.
    p.timerCallback();

    const auto& s = p.engine.slot (2);
    EXPECT_TRUE (s.bypass.load());
    EXPECT_FLOAT_EQ (s.inputDb.load(), 6.5f);
    EXPECT_FLOAT_EQ (s.outputDb.load(), -3.0f);
    EXPECT_EQ (s.bandsMask.load(), 5);
    EXPECT_NEAR (s.lowHz.load(), 150.0f, 0.5f);
    EXPECT_NEAR (s.highHz.load(), 4000.0f, 0.5f);
    EXPECT_EQ (s.slope.load(), 1);
    EXPECT_TRUE (s.autoLevel.load());
    EXPECT_DOUBLE_EQ (p.engine.quality (2), 0.25);
    EXPECT_FALSE (p.engine.slot (3).bypass.load());
}

TEST (Processor, TimerReportsLatencyAndPublishesAutoLevelIntoTheStatus)
{
    VantoliProcessor p;
    p.prepareToPlay (48000.0, 64);
    auto owned = std::make_unique<SpyState> (2, 1.0f, 64);
    ASSERT_TRUE (p.engine.installSlot (1, std::move (owned)));
    const int before = p.getStatusVersion();
    // Slot 1 already holds a state, so the timer publishes the restored level as settled.
    p.engine.postRestore (1, -2.5f);
    p.timerCallback();
    EXPECT_EQ (p.getLatencySamples(), 64);
    const auto status = p.getSlotStatuses();
    EXPECT_FLOAT_EQ (status[1].autoGainDb, -2.5f);
    EXPECT_TRUE (status[1].autoGainSettled);
    // The status version goes up by one when something is published. A second callback with
    // nothing new leaves it unchanged.
    EXPECT_EQ (p.getStatusVersion(), before + 1);

    p.timerCallback();
    EXPECT_EQ (p.getStatusVersion(), before + 1);
}

TEST (Processor, ChainTextIsStoredOnlyWhenItChanges)
{
    VantoliProcessor p;
    EXPECT_TRUE (p.getChainJson().isEmpty());
    // setChainJson returns true only when the text differs from what is stored.
    EXPECT_TRUE (p.setChainJson ("{\"slots\":[]}"));
    EXPECT_FALSE (p.setChainJson ("{\"slots\":[]}"));
    EXPECT_EQ (p.getChainJson(), "{\"slots\":[]}");
}

TEST (Processor, RemeasureRequestsOutsideTheSlotsAreIgnored)
{
    VantoliProcessor p;
    const int before = p.engine.slot (0).commandSerial.load();
    // -1 and numSlots lie just outside the slot range and must leave slot 0's command serial
    // unchanged.
    p.requestRemeasure (-1);
    p.requestRemeasure (numSlots);
    EXPECT_EQ (p.engine.slot (0).commandSerial.load(), before);
    p.requestRemeasure (0);
    // A valid request raises the serial by one and is not marked as a restore.
    EXPECT_EQ (p.engine.slot (0).commandSerial.load(), before + 1);
    EXPECT_FALSE (p.engine.slot (0).commandRestore.load());
}

TEST (Processor, NonFiniteHostSamplesNeverReachTheOutput)
{
    // The test runs once with an empty chain and once with a prepared slot in band mode, so both
    // paths meet the bad samples.
    for (const bool withSlot : { false, true })
    {
        VantoliProcessor p;
        p.prepareToPlay (48000.0, 64);
        if (withSlot)
        {
            installPreparedSpy (p, 0, 0.5f, 64);
            setParameter (p, slotBandsId (0), 2.0f);
            setParameter (p, slotSlopeId (0), 0.0f);
            p.timerCallback();
        }

        juce::MidiBuffer midi;
        for (int block = 0; block < 4; ++block)
        {
            auto buffer = ramp (2, 64);
            if (block == 1)
            {
                // NaN and infinity appear in block 1 only. Blocks 2 and 3 show that nothing
                // non-finite is left behind.
                buffer.setSample (0, 5, std::numeric_limits<float>::quiet_NaN());
                buffer.setSample (1, 9, std::numeric_limits<float>::infinity());
            }
            p.processBlock (buffer, midi);
            EXPECT_TRUE (allFinite (buffer)) << (withSlot ? "one slot" : "empty chain") << ", block " << block;
        }
    }
}

// A switch made between two blocks in the middle of a steady sine, through a slot whose
// module halves the level (and reports a latency longer than a fade, so the bypassing
// bands are delayed that much): the largest step of the output around it, against the
// one of a ramped change of the slot's output gain measured the same way.
TEST (Processor, SwitchesStepNoHarderThanARampedGainChange)
{
    using Settings = std::vector<std::pair<juce::String, float>>;
    struct Case
    {
        const char* name;
        Settings before, after;
    };
    // 60 blocks of 64 samples, with the switch made before block 40, at sample 2560.
    constexpr int block = 64, blocks = 60, switchBlock = 40, at = switchBlock * block;

    auto largestStepAcross = [] (const Case& c) {
        VantoliProcessor p;
        p.prepareToPlay (48000.0, block);
        // The 300-sample latency is longer than the 240-sample fade, so the bypassing bands are
        // delayed by more than a fade.
        installPreparedSpy (p, 0, 0.5f, block, 300);
        for (const auto& [id, value] : c.before)
            setParameter (p, id, value);
        p.timerCallback();

        auto audio = test::sineBuffer (2, blocks * block, 48000.0, 220.0, 0.5f, at);
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b)
        {
            if (b == switchBlock)
            {
                for (const auto& [id, value] : c.after)
                    setParameter (p, id, value);
                p.timerCallback();
            }
            // Each block is a view into the long buffer and is processed in place, so audio ends
            // up holding the whole output.
            juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), 2, b * block, block);
            p.processBlock (view, midi);
        }
        // The largest step is measured from four blocks before the switch to the end.
        return test::largestStep (audio, at - 4 * block, blocks * block);
    };

    // The reference is a ramped +4 dB change of the slot's trim, measured in the same way.
    const float reference = largestStepAcross ({ "output gain +4 dB", {}, { { slotTrimId (0), 4.0f } } });
    ASSERT_GT (reference, 0.0f);

    const Case cases[] = {
        { "slot bypass on", {}, { { slotBypassId (0), 1.0f } } },
        { "slot bypass off", { { slotBypassId (0), 1.0f } }, { { slotBypassId (0), 0.0f } } },
        { "global bypass on", {}, { { "bypass", 1.0f } } },
        { "global bypass off", { { "bypass", 1.0f } }, { { "bypass", 0.0f } } },
        { "bands 7 -> 1", {}, { { slotBandsId (0), 1.0f } } },
        { "bands 1 -> 6", { { slotBandsId (0), 1.0f }, { slotLowHzId (0), 1000.0f } }, { { slotBandsId (0), 6.0f } } },
        { "bands 6 -> 7", { { slotBandsId (0), 6.0f } }, { { slotBandsId (0), 7.0f } } },
    };
    for (const auto& c : cases)
    {
        const float step = largestStepAcross (c);
        // Each switch may step at most four times as hard as the reference.
        EXPECT_LE (step, 4.0f * reference) << c.name << ": " << step / reference << " times the gain change's step";
    }
}
