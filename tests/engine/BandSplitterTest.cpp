/*
 * Tests BandSplitter on its own, for how its low, mid and high outputs sum and how crossovers are
 * clamped, and then band processing in a slot through test::SpyState. The mask bits pick the
 * bands: 1 low, 2 mid, 4 high, with 7 meaning all. Chosen bands go through the module, a plain
 * gain with an optional latency, and the others bypass it, delayed by that latency. The slot tests
 * cover reconstruction, bypass delay, flat sums, gains on chosen bands only, recovery from
 * non-finite samples, fades after band changes and reset. bands() builds the controls; slope index
 * 0, 1 and 2 stand for 6, 12 and 24 dB per octave.
 */
#include <gtest/gtest.h>

#include <limits>

#include "SlotState.h"
#include "SpyState.h"

using namespace vantoli;

namespace
{
std::vector<float> noise (int n, int seed)
{
    juce::Random r (seed);
    std::vector<float> v ((size_t) n);
    for (auto& x : v)
        x = r.nextFloat() * 2.0f - 1.0f;
    return v;
}

// A slot state whose module is a plain gain (or a pure delay, through its latency).
std::unique_ptr<test::SpyState> bandedState (int channels, float gain, int latency, double rate = 48000.0, int block = 256)
{
    // The gain scales the module's output and the latency delays it, so gain 0 with a latency is a
    // silent pure delay.
    auto s = std::make_unique<test::SpyState> (channels, gain, latency);
    s->prepare ({ rate, block, channels, channels });
    return s;
}

SlotControls bands (int mask, int slope, float low = 200.0f, float high = 2000.0f)
{
    SlotControls c;
    c.bandsMask = mask;
    c.slope = slopeFromIndex (slope);
    c.lowHz = low;
    c.highHz = high;
    return c;
}
} // namespace

TEST (BandSplitter, SixDecibelSplitSumsToTheInputExactly)
{
    BandSplitter s;
    s.prepare (48000.0, 1);
    s.setSlope (Slope::db6);
    s.setCrossovers (300.0f, 3000.0f);
    // Coefficients are computed only by updateCoefficients, after slope and crossovers are set.
    s.updateCoefficients();
    for (float x : noise (2000, 1))
    {
        float l, m, h;
        s.split (0, x, l, m, h);
        // At 6 dB per octave the three bands add back to the input within float rounding, sample
        // by sample.
        EXPECT_NEAR (l + m + h, x, 1e-6f);
    }
}

// The sum of the bands has a flat magnitude response: its energy equals the input's.
TEST (BandSplitter, TwelveAndTwentyFourDecibelSplitsSumToAnAllpass)
{
    for (int slope : { 1, 2 })
    {
        BandSplitter s;
        s.prepare (48000.0, 1);
        s.setSlope (slopeFromIndex (slope));
        s.setCrossovers (200.0f, 2000.0f);
        s.updateCoefficients();
        for (float f : { 50.0f, 200.0f, 700.0f, 2000.0f, 8000.0f })
        {
            s.reset();
            double inEnergy = 0, outEnergy = 0;
            for (int i = 0; i < 48000; ++i)
            {
                const float x = std::sin (juce::MathConstants<float>::twoPi * f * (float) i / 48000.0f);
                float l, m, h;
                s.split (0, x, l, m, h);
                // The first half second is skipped so the filters' start-up transient does not
                // count in the energy ratio.
                if (i >= 24000)
                {
                    inEnergy += x * x;
                    outEnergy += (l + m + h) * (l + m + h);
                }
            }
            EXPECT_NEAR (outEnergy / inEnergy, 1.0, 1e-3) << "slope " << slope << " at " << f << " Hz";
        }
    }
}

TEST (BandSplitter, CrossoversAreLimitedToTheAudibleRangeAndNeverCross)
{
    struct Case
    {
        double rate;
        float low, high, expectedLow, expectedHigh;
    };
    const Case cases[] = {
        { 48000.0, 10.0f, 2000.0f, 20.0f, 2000.0f },
        { 32000.0, 200.0f, 20000.0f, 200.0f, 15680.0f },
        { 48000.0, 500.0f, 300.0f, 500.0f, 500.0f },
        { 44100.0, 30000.0f, 30000.0f, 21609.0f, 21609.0f },
    };
    for (const auto& c : cases)
    {
        BandSplitter s;
        s.prepare (c.rate, 1);
        s.setCrossovers (c.low, c.high);
        EXPECT_FLOAT_EQ (s.lowHz(), c.expectedLow);
        EXPECT_FLOAT_EQ (s.highHz(), c.expectedHigh);
    }
}

TEST (BandSplit, LowPlusHighThroughUnityModuleAtSixDecibelsReproducesTheInput)
{
    auto state = bandedState (1, 1.0f, 0);
    const auto input = noise (256 * 8, 2);
    for (int b = 0; b < 8; ++b)
    {
        juce::AudioBuffer<float> buffer (1, 256);
        buffer.copyFrom (0, 0, input.data() + b * 256, 256);
        // Mask 5 sends low and high through the unity module with no latency, and mid bypasses
        // undelayed, so the three bands sum back to the input.
        state->processWide (buffer, bands (5, 0));
        for (int i = 0; i < 256; ++i)
            ASSERT_NEAR (buffer.getSample (0, i), input[(size_t) (b * 256 + i)], 1e-5f) << b << ":" << i;
    }
    // The module runs once per block, not once per band.
    EXPECT_EQ (state->calls, 8);
}

TEST (BandSplit, AllBandsTakesTheWidePathAndSplitsNothing)
{
    auto state = bandedState (1, 0.5f, 0);
    auto buffer = test::constantBuffer (1, 64, 1.0f);
    // With all bands (mask 7) there is no filter transient, so constant 1.0 input comes out as
    // exactly 0.5.
    state->processWide (buffer, bands (7, 2));
    EXPECT_FLOAT_EQ (buffer.getSample (0, 63), 0.5f);
}

TEST (BandSplit, BypassingBandsAreDelayedByTheModuleLatency)
{
    // "Mid" only, module silent: what remains are the low and high bands, delayed 256.
    auto state = bandedState (1, 0.0f, 256);
    std::vector<float> out;
    const auto input = noise (256 * 6, 3);
    for (int b = 0; b < 6; ++b)
    {
        juce::AudioBuffer<float> buffer (1, 256);
        buffer.copyFrom (0, 0, input.data() + b * 256, 256);
        state->processWide (buffer, bands (2, 0));
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 256);
    }
    // The same split without delay, for reference.
    BandSplitter reference;
    reference.prepare (48000.0, 1);
    reference.setSlope (Slope::db6);
    reference.setCrossovers (200.0f, 2000.0f);
    reference.updateCoefficients();
    for (size_t i = 0; i < input.size(); ++i)
    {
        float l, m, h;
        reference.split (0, input[i], l, m, h);
        if (i + 256 < out.size())
        {
            // Input sample i appears 256 samples later, compared only where i + 256 lies inside
            // the recorded output.
            ASSERT_NEAR (out[i + 256], l + h, 1e-5f) << i;
        }
    }
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (out[(size_t) i], 0.0f);
}

TEST (BandSplit, NoneAtTwentyFourDecibelsOutputsTheInputThroughAnAllpass)
{
    auto state = bandedState (1, 0.0f, 0);
    double inEnergy = 0, outEnergy = 0;
    for (int b = 0; b < 200; ++b)
    {
        juce::AudioBuffer<float> buffer (1, 240);
        for (int i = 0; i < 240; ++i)
            buffer.setSample (0, i, std::sin (juce::MathConstants<float>::twoPi * 440.0f * (float) (b * 240 + i) / 48000.0f));
        const auto input = buffer;
        // Mask 0 sends nothing to the silent module, so all output is the recombined bypass bands.
        state->processWide (buffer, bands (0, 2));
        if (b >= 100)
        {
            inEnergy += std::pow (input.getRMSLevel (0, 0, 240), 2.0);
            outEnergy += std::pow (buffer.getRMSLevel (0, 0, 240), 2.0);
        }
    }
    EXPECT_NEAR (outEnergy / inEnergy, 1.0, 1e-3);
}

TEST (BandSplit, SlotGainsActOnlyOnTheChosenBands)
{
    auto state = bandedState (1, 1.0f, 0, 48000.0, 480);
    auto controls = bands (1, 0, 1000.0f, 5000.0f);
    // −100 dB applies to the low band only, the one sent to the module.
    controls.inputDb = -100.0f; // the low band is muted
    double inEnergy = 0, outEnergy = 0;
    for (int b = 0; b < 100; ++b)
    {
        juce::AudioBuffer<float> buffer (1, 480);
        for (int i = 0; i < 480; ++i)
            buffer.setSample (0, i, std::sin (juce::MathConstants<float>::twoPi * 12000.0f * (float) (b * 480 + i) / 48000.0f));
        const auto input = buffer;
        state->processWide (buffer, controls);
        if (b >= 50)
        {
            inEnergy += std::pow (input.getRMSLevel (0, 0, 480), 2.0);
            outEnergy += std::pow (buffer.getRMSLevel (0, 0, 480), 2.0);
        }
    }
    EXPECT_GT (outEnergy / inEnergy, 0.9); // 12 kHz lives in the high band, untouched
}

// A non-finite sample that gets past the chain's guard poisons the slot's filters for
// the rest of its block only: from the next block on the output is finite again.
TEST (BandSplit, NonFiniteSampleIsForgottenAfterItsBlock)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        int slope, mask;
        float bad;
    };
    const Case cases[] = {
        { 0, 2, nan }, { 1, 2, nan }, { 2, 2, nan }, { 0, 5, inf }, { 1, 1, -inf }, { 2, 6, inf },
    };
    for (const auto& c : cases)
    {
        // The bypassing bands are delayed by more than a block.
        auto state = bandedState (2, 0.5f, 100, 48000.0, 64);
        const auto input = noise (64 * 12, 4);
        // Tracks the latest block after the bad one that still holds a non-finite sample; −1 means
        // every block after it was finite.
        int nonFiniteAfterwards = -1; // the last block after the bad one with a non-finite sample
        for (int b = 0; b < 12; ++b)
        {
            juce::AudioBuffer<float> buffer (2, 64);
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, input.data() + b * 64, 64);
            if (b == 5)
                buffer.setSample (0, 10, c.bad);
            state->processWide (buffer, bands (c.mask, c.slope));
            for (int ch = 0; ch < 2 && b > 5; ++ch)
                for (int i = 0; i < 64; ++i)
                    if (! std::isfinite (buffer.getSample (ch, i)))
                        nonFiniteAfterwards = juce::jmax (nonFiniteAfterwards, b);
        }
        EXPECT_EQ (nonFiniteAfterwards, -1) << "slope " << c.slope << ", bands " << c.mask << ", " << c.bad;
    }
}

// A change of bands fades, and once it has (and the bypassing bands delayed by the module
// latency have played out) the slot plays exactly what a slot started at the new bands
// plays, from when the slot last came from the wide path (which starts the splitting
// afresh) or from the start.
TEST (BandSplit, AfterAChangeOfBandsHasFadedTheSlotPlaysExactlyTheNewBands)
{
    struct Case
    {
        // first applies for blocks 0–9, from for 10–19 and to from block 20 on.
        int slope, first, from, to;
    };
    const Case cases[] = {
        { 2, 2, 7, 1 }, { 0, 7, 7, 5 }, { 1, 7, 1, 6 }, { 2, 6, 6, 7 }, { 0, 3, 3, 4 }, { 1, 0, 0, 7 },
    };
    constexpr int block = 64, blocks = 40, fromBlock = 10, changeBlock = 20, latency = 30;
    const auto input = noise (block * blocks, 5);

    for (const auto& c : cases)
    {
        auto faded = bandedState (1, 0.5f, latency, 48000.0, block);
        auto reference = bandedState (1, 0.5f, latency, 48000.0, block);
        // Leaving the wide path restarts the splitting. If from is 7 the reference begins at the
        // change at block 20; if only first is 7 it begins at block 10; otherwise at block 0. For
        // example {0, 7, 7, 5} starts the reference at block 20.
        const int referenceStart = c.from == 7 ? changeBlock : (c.first == 7 ? fromBlock : 0);
        // Output must match once the fade has run and the 30-sample bypass delay has played out
        // after the change at sample 1280.
        const int settled = changeBlock * block + faded->fadeLength() + latency;
        int firstDifferent = -1;
        float largestDuringFade = 0.0f;
        for (int b = 0; b < blocks; ++b)
        {
            juce::AudioBuffer<float> buffer (1, block);
            buffer.copyFrom (0, 0, input.data() + b * block, block);
            auto expected = buffer;
            faded->processWide (buffer, bands (b < fromBlock ? c.first : (b < changeBlock ? c.from : c.to), c.slope));
            if (b >= referenceStart)
                reference->processWide (expected, bands (c.to, c.slope));
            for (int i = 0; i < block; ++i)
            {
                const int k = b * block + i;
                const float difference = std::abs (buffer.getSample (0, i) - expected.getSample (0, i));
                if (k >= settled && difference > 0.0f && firstDifferent < 0)
                    firstDifferent = k;
                if (k >= changeBlock * block && k < settled)
                    largestDuringFade = juce::jmax (largestDuringFade, difference);
            }
        }
        const auto name = "slope " + std::to_string (c.slope) + ", bands " + std::to_string (c.first) + " -> " + std::to_string (c.from)
                        + " -> " + std::to_string (c.to);
        EXPECT_EQ (firstDifferent, -1) << name;
        // A nonzero difference during the fade shows the change really faded rather than switching
        // at once.
        EXPECT_GT (largestDuringFade, 0.0f) << name;
    }
}

// After reset() a slot that has played split bands, changed them and bypassed plays the
// next blocks exactly as a slot prepared afresh: no fade, no filter or delay memory.
TEST (BandSplit, ResetPlaysOnAsAFreshlyPreparedSlot)
{
    constexpr int block = 128, latency = 40;
    const auto input = noise (block * 12, 9);
    auto played = bandedState (2, 0.5f, latency, 48000.0, block);
    auto fresh = bandedState (2, 0.5f, latency, 48000.0, block);
    // Feeds blocks from..from+count−1 of the input to both channels, processes only when
    // followBypass allows, and records channel 1.
    auto run = [&] (test::SpyState& state, int from, int count, const SlotControls& controls, bool bypass) {
        juce::AudioBuffer<float> buffer (2, block);
        std::vector<float> out;
        for (int b = from; b < from + count; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, input.data() + b * block, block);
            if (state.followBypass (bypass, 2))
                state.process ({ buffer, controls });
            out.insert (out.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + block);
        }
        return out;
    };
    run (*played, 0, 3, bands (2, 2), false);
    // The band change is still fading and the bypass change is still moving when reset() is
    // called.
    run (*played, 3, 2, bands (5, 1), false); // a change of bands, still fading
    run (*played, 5, 1, bands (5, 1), true);  // and of bypass
    played->reset();

    auto controls = bands (4, 2, 300.0f, 3000.0f);
    controls.inputDb = 3.0f;
    const auto afterReset = run (*played, 6, 6, controls, false);
    // The fresh state's first blocks are also blocks 6–11 of the input, so the outputs must be
    // equal bit for bit.
    EXPECT_EQ (afterReset, run (*fresh, 6, 6, controls, false));
    EXPECT_FALSE (played->bandsMoving());
    EXPECT_FALSE (played->bypassMoving());
}
