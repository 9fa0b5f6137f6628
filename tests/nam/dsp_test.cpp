/*
 * Checks the base DSP class, RingBuffer and Buffer through small subclasses that log or expose how
 * the base is driven. CountingModel logs each block size given to process and each value given to
 * SetPrewarmOnReset before handing the call on to DSP. Tests can therefore read prewarm and Reset
 * back as a sequence of blocks and flag changes. HistoryModel runs audio through Buffer's update,
 * read and advance steps, so its output is the input delayed by the receptive field.
 */
#include "ring_buffer.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace nam::test
{
namespace
{
// Records how it is driven.
class CountingModel : public DSP
{
public:
    CountingModel(int prewarm_samples_, int in = 1, int out = 1)
        : DSP(in, out, 48000.0), prewarm_samples(prewarm_samples_)
    {
    }
    void process(float** input, float** output, int num_frames) override
    {
        block_sizes.push_back(num_frames);
        DSP::process(input, output, num_frames);
    }
    int GetPrewarmSamples() override { return prewarm_samples; }
    void SetPrewarmOnReset(bool prewarm) override
    {
        // Logged before the base call, so the temporary value ResetAndPrewarm sets and the value
        // it puts back both appear, in order.
        flag_changes.push_back(prewarm);
        DSP::SetPrewarmOnReset(prewarm);
    }
    int buffer_size() const { return max_buffer_size; }

    int prewarm_samples;
    std::vector<int> block_sizes;
    std::vector<bool> flag_changes;
};

TEST(DSP, DefaultProcessCopiesInputsAndSilencesExtraOutputs)
{
    DSP model(1, 2, -1.0);
    std::vector<float> in{1, 2, 3}, out0(3, 9.0f), out1(3, 9.0f);
    float* ins[] = {in.data()};
    float* outs[] = {out0.data(), out1.data()};
    // One input and two outputs: output 0 gets the input and output 1 is overwritten with zeros.
    // Both start at 9, so an untouched buffer would show.
    model.process(ins, outs, 3);
    EXPECT_EQ(out0, in);
    EXPECT_EQ(out1, std::vector<float>(3, 0.0f));
    model.process(ins, outs, 0);
}

TEST(DSP, NonPositiveChannelCountsAreRefused)
{
    for (const auto& channels : {std::pair{0, 1}, std::pair{1, 0}, std::pair{-1, 2}})
    {
        const int in = channels.first, out = channels.second;
        EXPECT_EQ(error_message<std::runtime_error>([&] { DSP model(in, out, 48000.0); }),
                  "Channel counts must be positive")
            << in << " -> " << out;
    }
}

struct PrewarmCase
{
    int samples;
    int buffer_size; // 0: never sized
    std::vector<int> expected_blocks;
};

class Prewarm : public ::testing::TestWithParam<PrewarmCase>
{
};

TEST_P(Prewarm, ProcessesSilenceInWholeBlocksUntilEnoughSamples)
{
    CountingModel model(GetParam().samples);
    if (GetParam().buffer_size > 0)
        model.SetMaxBufferSize(GetParam().buffer_size);
    model.prewarm();
    EXPECT_EQ(model.block_sizes, GetParam().expected_blocks);
    // A model never given a buffer size falls back to 4096, which is also the block size its
    // prewarm uses.
    EXPECT_EQ(model.buffer_size(), GetParam().buffer_size > 0 ? GetParam().buffer_size : 4096);
}

// Blocks are always the full buffer size, never trimmed to the remainder. 10000 samples need three
// blocks of 4096, because two give only 8192. 65 samples over 64 need two blocks, and a count of
// zero or below runs nothing.
INSTANTIATE_TEST_SUITE_P(Counts, Prewarm,
                         ::testing::Values(PrewarmCase{10000, 0, {4096, 4096, 4096}}, PrewarmCase{0, 0, {}},
                                           PrewarmCase{-5, 64, {}}, PrewarmCase{64, 64, {64}},
                                           PrewarmCase{65, 64, {64, 64}}, PrewarmCase{3, 1, {1, 1, 1}}));

TEST(DSP, ResetStoresSizeAndPrewarmsOnlyWhenEnabled)
{
    CountingModel model(100);
    // Prewarm on reset is on by default here: 100 samples in blocks of 32 take four blocks, since
    // three give only 96.
    model.Reset(44100.0, 32);
    EXPECT_EQ(model.buffer_size(), 32);
    EXPECT_EQ(model.block_sizes.size(), 4u);
    model.block_sizes.clear();
    model.SetPrewarmOnReset(false);
    model.Reset(44100.0, 64);
    EXPECT_TRUE(model.block_sizes.empty());
}

TEST(DSP, ResetAndPrewarmPrewarmsOnceAndKeepsTheFlag)
{
    CountingModel model(10);
    model.SetPrewarmOnReset(false);
    model.flag_changes.clear();
    model.ResetAndPrewarm(48000.0, 8);
    EXPECT_EQ(model.block_sizes, (std::vector<int>{8, 8}));
    EXPECT_FALSE(model.GetPrewarmOnReset());
    // 10 samples in blocks of 8 take two blocks. The flag is turned on for the reset and then set
    // back to the false it found.
    EXPECT_EQ(model.flag_changes, (std::vector<bool>{true, false}));
}

TEST(DSP, ResetAndPrewarmRestoresTheFlagWhenResetThrows)
{
    class Failing : public CountingModel
    {
    public:
        Failing() : CountingModel(1) {}
        // ResetAndPrewarm reaches this override and the throw escapes, yet the flag it turned on
        // must still be put back to false.
        void SetMaxBufferSize(int) override { throw std::runtime_error("no"); }
    };
    Failing model;
    model.SetPrewarmOnReset(false);
    EXPECT_THROW(model.ResetAndPrewarm(48000.0, 8), std::runtime_error);
    EXPECT_FALSE(model.GetPrewarmOnReset());
}

TEST(DSP, ScopedDefaultDecidesTheFlagOfModelsBuiltInsideIt)
{
    std::unique_ptr<CountingModel> inside;
    {
        // The scope sets the default flag for models built while it lives. The nested scope
        // overrides it, and leaving that scope restores false.
        ScopedPrewarmOnResetDefault scope(false);
        inside = std::make_unique<CountingModel>(10);
        {
            ScopedPrewarmOnResetDefault nested(true);
            EXPECT_TRUE(CountingModel(1).GetPrewarmOnReset());
        }
        EXPECT_FALSE(GetPrewarmOnResetDefault());
    }
    CountingModel after(10);
    // inside took false at construction and keeps it after the scope ends, while after takes the
    // restored default and prewarms.
    inside->Reset(48000.0, 16);
    after.Reset(48000.0, 16);
    EXPECT_TRUE(inside->block_sizes.empty());
    EXPECT_FALSE(after.block_sizes.empty());
}

TEST(DSP, LevelsAreStoredAsFloat)
{
    DSP model(1, 1, -1.0);
    EXPECT_FALSE(model.HasInputLevel());
    EXPECT_EQ(model.GetInputLevel(), 0.0);
    model.SetInputLevel(0.1);
    EXPECT_TRUE(model.HasInputLevel());
    // The level is held as float, so 0.1 comes back as the float nearest 0.1 widened to double.
    EXPECT_EQ(model.GetInputLevel(), static_cast<double>(0.1f));
}

TEST(RingBuffer, WithoutLookbackRewindsToColumnZero)
{
    RingBuffer ring;
    // One channel, blocks of up to 4, no lookback. After 4 columns are written and advanced past,
    // one more column does not fit, so Write rewinds to column 0 and the position stays there
    // until Advance.
    ring.Reset(1, 4);
    EXPECT_EQ(ring.GetWritePos(), 0);
    Eigen::MatrixXf block = Eigen::MatrixXf::Ones(1, 4);
    ring.Write(block, 4);
    ring.Advance(4);
    EXPECT_TRUE(ring.NeedsRewind(1));
    ring.Write(block, 1);
    EXPECT_EQ(ring.GetWritePos(), 0);
}

TEST(RingBuffer, ReadAtMaxLookbackReturnsWhatWasWrittenThatLongAgo)
{
    constexpr int kLookback = 5;
    for (int block : {1, 3, 4, 7})
    {
        RingBuffer ring;
        ring.SetMaxLookback(kLookback);
        ring.Reset(2, 7);
        EXPECT_EQ(ring.GetCapacity(), 7 + 2 * kLookback);
        std::vector<float> history;
        float next = 1.0f;
        for (int round = 0; round < 20; ++round)
        {
            Eigen::MatrixXf in(2, block);
            for (int t = 0; t < block; ++t)
            {
                in(0, t) = next;
                in(1, t) = -next;
                history.push_back(next);
                next += 1.0f;
            }
            ring.Write(in, block);
            const auto delayed = ring.Read(block, kLookback);
            for (int t = 0; t < block; ++t)
            {
                // Absolute index of sample t, minus the lookback. For example, block 3 in round 0
                // gives 3 - 3 + 0 - 5 = -5, so zeros are expected before any history exists.
                const long index = static_cast<long>(history.size()) - block + t - kLookback;
                const float expected = index >= 0 ? history[static_cast<size_t>(index)] : 0.0f;
                ASSERT_EQ(delayed(0, t), expected) << "block " << block << " round " << round;
                ASSERT_EQ(delayed(1, t), -expected);
            }
            ring.Advance(block);
        }
    }
}

class HistoryModel : public Buffer
{
public:
    explicit HistoryModel(int field) : Buffer(1, 1, field, 48000.0) {}
    void process(float** input, float** output, int num_frames) override
    {
        _update_buffers_(input, num_frames);
        for (int t = 0; t < num_frames; ++t)
            output[0][t] = input_buffers[0][static_cast<size_t>(input_buffer_offset + t - receptive_field)];
        _advance_input_buffer_(num_frames);
    }
    size_t history_size() const { return input_buffers[0].size(); }
};

TEST(Buffer, HistoryGrowsToAPowerOfTwoOnlyForLongerBlocks)
{
    HistoryModel model(100);
    // The test expects 3200 before any processing. A 64-frame block leaves the size unchanged, and
    // a 128-frame block grows it to 8192.
    EXPECT_EQ(model.history_size(), 3200u);
    std::vector<float> in(128, 1.0f), out(128);
    float* ins[] = {in.data()};
    float* outs[] = {out.data()};
    model.process(ins, outs, 64);
    EXPECT_EQ(model.history_size(), 3200u);
    model.process(ins, outs, 128);
    EXPECT_EQ(model.history_size(), 8192u);
}

TEST(Buffer, DelayedHistorySurvivesRewinds)
{
    HistoryModel model(100);
    const std::vector<float> signal = test_signal(5000);
    // 5000 samples in 48-frame blocks exceed the 3200-sample history, so the offset must rewind
    // and the delayed samples must survive each rewind. The first 100 outputs are zeros.
    const auto out = run_in_blocks(model, {signal}, 48);
    for (size_t t = 0; t < signal.size(); ++t)
        ASSERT_EQ(out[0][t], t >= 100 ? signal[t - 100] : 0.0f) << t;
}
} // namespace
} // namespace nam::test
