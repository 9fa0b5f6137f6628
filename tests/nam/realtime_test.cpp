// Processing must not touch the heap or take locks once Reset has run.
#include "RealtimeGuard.h"
#include "model_generator.h"
#include "test_support.h"
#include "tiny_models.h"

#include <gtest/gtest.h>

namespace nam::test
{
namespace
{
using nlohmann::json;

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
    condition["layers"][0]["head_size"] = 2;
    config["condition_dsp"] = nam::testing::random_wavenet(condition, 3);
    return config;
}

class NoAllocation : public ::testing::TestWithParam<json>
{
};

TEST_P(NoAllocation, ProcessingBlocksUpToThePreparedSizeAllocatesNothing)
{
    if (!vantoli::test::interpositionActive())
        GTEST_SKIP() << "allocation counting is not active in this build";
    auto model = get_dsp(nam::testing::random_wavenet(GetParam(), 9));
    model->Reset(48000.0, 128);
    std::vector<float> in = test_signal(128), out(128);
    float* ins[] = {in.data()};
    float* outs[] = {out.data()};
    for (int block : {128, 1, 7, 64, 100, 128})
    {
        vantoli::test::RealtimeCounts counts;
        {
            vantoli::test::RealtimeGuard guard;
            for (int repeat = 0; repeat < 40; ++repeat) // long enough to rewind every history
                model->process(ins, outs, block);
            counts = guard.counts();
        }
        EXPECT_TRUE(counts.clean()) << "block " << block << ": " << counts.allocations << " allocations, "
                                    << counts.frees << " frees, " << counts.locks << " locks";
    }
}

INSTANTIATE_TEST_SUITE_P(Models, NoAllocation,
                         ::testing::Values(nam::testing::standard_wavenet_config(), featureful_config()));
} // namespace
} // namespace nam::test
