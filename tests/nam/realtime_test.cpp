// Processing must not touch the heap or take locks once Reset has run, also when
// the input holds a NaN or an infinity.
#include "RealtimeGuard.h"
#include "model_generator.h"
#include "test_support.h"
#include "tiny_models.h"

#include <gtest/gtest.h>

#include <limits>

namespace nam::test
{
namespace
{
using nlohmann::json;

// Builds a WaveNet config that turns on many optional features at once, so one allocation test
// covers the extra processing each adds. The features are three gating modes, a bottleneck, an
// active head1x1, FiLM at five points, a two-kernel post-stack head and a WaveNet condition DSP.
json featureful_config()
{
    json array = nam::testing::layer_array(1, 2, 4, {1, 2, 4}, 3, "Tanh", 2);
    array.update({{"gating_mode", {"gated", "blended", "none"}},
                  {"bottleneck", 2},
                  {"head1x1", {{"active", true}, {"out_channels", 3}, {"groups", 1}}},
                  {"conv_pre_film", json::object()},
                  {"input_mixin_post_film", json::object()},
                  {"activation_post_film", json::object()},
                  {"layer1x1_post_film", {{"shift", false}}},
                  {"head1x1_post_film", json::object()}});
    json config = {{"layers", {array}},
                   {"head_scale", 1.0},
                   {"head", {{"channels", 2}, {"out_channels", 1}, {"kernel_sizes", {2, 1}}, {"activation", "Tanh"}}}};
    json condition = tiny_config();
    // The condition model is the tiny config with its head_size raised to 2, given random weights
    // from seed 3.
    condition["layers"][0]["head_size"] = 2;
    config["condition_dsp"] = nam::testing::random_wavenet(condition, 3);
    return config;
}

// One model file to check, with the prewarm choice passed to the loader through DspLoadOptions.
struct ModelCase
{
    std::string name;
    json model;
    bool prewarm = true; // without it, the first block is also the first one of its size
};

void PrintTo(const ModelCase& c, std::ostream* os)
{
    *os << c.name;
}

class NoAllocation : public ::testing::TestWithParam<ModelCase>
{
};

// After Reset for blocks of 128, every block size tried is at most 128. A guard counts heap
// allocations, frees and locks while each size runs, and any nonzero count fails.
TEST_P(NoAllocation, ProcessingBlocksUpToThePreparedSizeAllocatesNothing)
{
    // Without interposition the guard sees nothing, and the test would pass without checking
    // anything, so it is skipped instead.
    if (!vantoli::test::interpositionActive())
        GTEST_SKIP() << "allocation counting is not active in this build";
    auto model = get_dsp(GetParam().model, DspLoadOptions{GetParam().prewarm});
    model->Reset(48000.0, 128);
    std::vector<float> in = test_signal(128), out(128);
    float* ins[] = {in.data()};
    float* outs[] = {out.data()};
    // The first 128 is a full block; 1, 7 and 100 are odd sizes that leave internal buffers at
    // unaligned positions; the last 128 follows them.
    for (int block : {128, 1, 7, 64, 100, 128})
    {
        vantoli::test::RealtimeCounts counts;
        {
            vantoli::test::RealtimeGuard guard;
            for (int repeat = 0; repeat < 40; ++repeat) // long enough to rewind every history
                model->process(ins, outs, block);
            // Counts are copied out while the guard still lives, so the EXPECT and its message
            // strings below, which may allocate, run after the guard's scope has closed.
            counts = guard.counts();
        }
        EXPECT_TRUE(counts.clean()) << "block " << block << ": " << counts.allocations << " allocations, "
                                    << counts.frees << " frees, " << counts.locks << " locks";
    }
}

// A NaN or an infinity in the input makes recurrent state fall back to its
// fresh-Reset value; that must not touch the heap either.
TEST_P(NoAllocation, RecoveringFromANonFiniteSampleAllocatesNothing)
{
    if (!vantoli::test::interpositionActive())
        GTEST_SKIP() << "allocation counting is not active in this build";
    auto model = get_dsp(GetParam().model, DspLoadOptions{GetParam().prewarm});
    model->Reset(48000.0, 128);
    std::vector<float> in = test_signal(128), out(128);
    float* ins[] = {in.data()};
    float* outs[] = {out.data()};
    // NaN and infinity are each checked with their own guard, so a failure names the value that
    // caused it.
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
    {
        vantoli::test::RealtimeCounts counts;
        {
            vantoli::test::RealtimeGuard guard;
            for (int repeat = 0; repeat < 40; ++repeat)
            {
                // Index 77 holds the bad value on repeats 0, 8, 16, 24 and 32, and 0.25 otherwise.
                // Within the guard the model therefore meets the bad sample five times and
                // recovers between them.
                in[77] = repeat % 8 == 0 ? bad : 0.25f;
                // Alternating 128 and 100 makes the recovery run across blocks of two sizes, and
                // not only one.
                model->process(ins, outs, repeat % 2 == 0 ? 128 : 100);
            }
            counts = guard.counts();
        }
        EXPECT_TRUE(counts.clean()) << "bad sample " << bad << ": " << counts.allocations << " allocations, "
                                    << counts.frees << " frees, " << counts.locks << " locks";
    }
}

// An A2 WaveNet of the given channel count with random weights. The count passed is 12146 for 8
// channels and 1871 for any other value, here 3.
json a2_model(int channels)
{
    return nam::testing::make_model("WaveNet", nam::testing::a2_wavenet_config(channels),
                                    nam::testing::random_weights(channels == 8 ? 12146 : 1871, 4, 0.2f));
}

// The last four cases load with prewarm off; all others keep the default of true.
std::vector<ModelCase> model_cases()
{
    return {
        {"Standard", nam::testing::random_wavenet(nam::testing::standard_wavenet_config(), 9)},
        {"Featureful", nam::testing::random_wavenet(featureful_config(), 9)},
        {"A2Eight", a2_model(8)},
        {"A2Three", a2_model(3)},
        {"Slimmable", nam::testing::slimmable_wavenet()},
        {"Container", nam::testing::slimmable_container()},
        {"LSTM", lstm_model(2, 1, 8, 3)},
        {"ConvNet", convnet_model(4, {1, 2, 4, 8}, true, 3)},
        {"LinearDirect", linear_model(200, true, "direct", 3)},
        {"LinearFFT", linear_model(3000, true, "fft", 3)},
        {"ConvNetNoPrewarm", convnet_model(4, {1, 2, 4, 8}, true, 3), false},
        {"LinearNoPrewarm", linear_model(100, true, "direct", 3), false},
        {"A2NoPrewarm", a2_model(3), false},
        {"LSTMNoPrewarm", lstm_model(1, 1, 8, 3), false},
    };
}

// Each instantiated test is named after its case, for example
// NoAllocation/ProcessingBlocksUpToThePreparedSizeAllocatesNothing/Models.LSTM.
INSTANTIATE_TEST_SUITE_P(Models, NoAllocation, ::testing::ValuesIn(model_cases()),
                         [](const auto& param_info) { return param_info.param.name; });

// Sizes are set off the audio thread (that may allocate); taking the new width
// at the next block must not.
TEST(NoAllocation, TakingANewSlimmableSizeAllocatesNothing)
{
    if (!vantoli::test::interpositionActive())
        GTEST_SKIP() << "allocation counting is not active in this build";
    for (const json& file : {nam::testing::slimmable_wavenet(), nam::testing::slimmable_container()})
    {
        auto model = get_dsp(file);
        // Both files must load as a SlimmableModel. ASSERT_NE ends this test at once if one does
        // not, before the pointer is used.
        auto* slimmable = dynamic_cast<SlimmableModel*>(model.get());
        ASSERT_NE(slimmable, nullptr);
        model->Reset(48000.0, 64);
        std::vector<float> in = test_signal(64), out(64);
        float* ins[] = {in.data()};
        float* outs[] = {out.data()};
        // The list moves both up and down, returns to sizes seen before, and repeats 1.0 twice in
        // a row. Taking an unchanged size is therefore checked as well.
        for (double size : {0.0, 0.5, 1.0, 0.4, 0.0, 1.0, 1.0, 0.7})
        {
            // Staging is outside the guard, since it may allocate. Only the blocks that take and
            // use the staged width are counted.
            slimmable->SetSlimmableSize(size);
            vantoli::test::RealtimeCounts counts;
            {
                vantoli::test::RealtimeGuard guard;
                // Four blocks: the first takes the staged size and the other three run at the new
                // width.
                for (int repeat = 0; repeat < 4; ++repeat)
                    model->process(ins, outs, 64);
                counts = guard.counts();
            }
            EXPECT_TRUE(counts.clean()) << file.at("architecture") << " size " << size << ": " << counts.allocations
                                        << " allocations, " << counts.frees << " frees, " << counts.locks << " locks";
        }
    }
}
// A switch crossfades over several blocks of any size, and may come again before
// the fade ends; the audio thread's side of that allocates nothing either.
TEST(NoAllocation, CrossfadingBetweenSubmodelsAllocatesNothing)
{
    if (!vantoli::test::interpositionActive())
        GTEST_SKIP() << "allocation counting is not active in this build";
    // A container of two small LSTMs: by their max_value, the first serves sizes up to 0.5 and the
    // second sizes up to 1.0.
    const json lstms = nam::testing::make_model(
        "SlimmableContainer",
        {{"submodels", {{{"max_value", 0.5}, {"model", lstm_model(1, 1, 4, 1)}},
                        {{"max_value", 1.0}, {"model", lstm_model(2, 1, 8, 2)}}}}},
        {});
    for (const json& file : {nam::testing::slimmable_container(), lstms})
    {
        auto model = get_dsp(file);
        auto* slimmable = dynamic_cast<SlimmableModel*>(model.get());
        ASSERT_NE(slimmable, nullptr);
        model->Reset(48000.0, 128);
        std::vector<float> in = test_signal(128), out(128);
        float* ins[] = {in.data()};
        float* outs[] = {out.data()};
        // Sizes, each followed by blocks that end the fade or are cut short by the next.
        const std::vector<std::pair<double, std::vector<int>>> steps{
            {0.0, {128, 1, 7, 100}}, {1.0, {128, 128, 128, 128, 128}}, {0.0, {64}}, {1.0, {3}}, {0.0, {128, 128}},
            {1.0, {128, 128, 128, 128, 128}}};
        // Each step stages a size and then runs its blocks under a fresh guard. The {64} and {3}
        // steps are short enough that the next switch arrives while a fade may still be running.
        for (const auto& [size, blocks] : steps)
        {
            slimmable->SetSlimmableSize(size);
            vantoli::test::RealtimeCounts counts;
            {
                vantoli::test::RealtimeGuard guard;
                for (int block : blocks)
                    model->process(ins, outs, block);
                counts = guard.counts();
            }
            // The first submodel's architecture names which of the two files failed.
            EXPECT_TRUE(counts.clean()) << file.at("config").at("submodels")[0].at("model").at("architecture")
                                        << " size " << size << ": " << counts.allocations << " allocations, "
                                        << counts.frees << " frees, " << counts.locks << " locks";
        }
    }
}
} // namespace
} // namespace nam::test
