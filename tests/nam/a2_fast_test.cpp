// The A2 fast model: which configs take it, its exact weight order (checked by
// equality with the general WaveNet on random weights) and its load errors.
#include "model_generator.h"
#include "test_support.h"
#include "wavenet/a2_fast.h"
#include "wavenet/model.h"

#include <gtest/gtest.h>

namespace nam::test
{
namespace
{
using nlohmann::json;
using nam::wavenet::a2_fast::A2FastModel;
using nam::wavenet::a2_fast::is_a2_shape;

// Checks the A2 fast WaveNet path from config detection to output. `is_a2_shape` is exercised on
// one-edit variants of the A2 config. `get_dsp` must route both channel counts to `A2FastModel`
// and reject wrong weight counts with exact messages. The fast model's output is compared with the
// general WaveNet built from the same JSON, and must be bit-identical across block sizes. Helpers
// build a config (`a2`), wrap it with exactly sized random weights (`a2_model`) and build the
// reference outside the loader's routing (`general_wavenet`). Each parametrized suite pairs a case
// struct with a `PrintTo` and a naming lambda, so failures show case names.
json a2(int channels)
{
    return nam::testing::a2_wavenet_config(channels);
}

json& array_of(json& config)
{
    // Returns a reference into `config`, so each case's edit changes the config in place; it must
    // not outlive `config`.
    return config["layers"][0];
}

// One edit to the `a2(8)` config, and whether the edited config still counts as the A2 shape.
struct ShapeCase
{
    std::string name;
    std::function<void(json&)> change;
    bool is_a2;
};

// gtest calls this to print a parameter in failure output, so a case shows its name rather than
// raw bytes.
void PrintTo(const ShapeCase& c, std::ostream* os)
{
    *os << c.name;
}

class A2Shape : public ::testing::TestWithParam<ShapeCase>
{
};

TEST_P(A2Shape, AcceptsExactlyTheA2Configuration)
{
    json config = a2(8);
    GetParam().change(config);
    // `is_a2_shape` writes the channel count here only when it accepts; the ThreeChannels case
    // yields 3 and every other accepted case yields 8.
    int channels = 0;
    EXPECT_EQ(is_a2_shape(config, &channels), GetParam().is_a2);
    if (GetParam().is_a2)
    {
        EXPECT_TRUE(channels == 8 || channels == 3);
    }
}

// 23 entries, one per layer: TwentyTwoKernelSizes erases index 22, and that leaves one entry too
// few.
json leaky(double slope)
{
    json list = json::array();
    for (int i = 0; i < 23; ++i)
        list.push_back({{"type", "LeakyReLU"}, {"negative_slope", slope}});
    return list;
}

std::vector<ShapeCase> shape_cases()
{
    // Each case makes a single edit. Absent, null, false or inactive optional fields still match,
    // while anything that adds work or changes the layout does not. The slope tolerance lies
    // between the two slope cases: 0.01000005 (5e-8 off) passes and 0.0100002 (2e-7 off) fails.
    return {
        {"Unchanged", [](json&) {}, true},
        {"ThreeChannels", [](json& c) { array_of(c)["channels"] = 3; array_of(c)["bottleneck"] = 3; }, true},
        {"FourChannels", [](json& c) { array_of(c)["channels"] = 4; array_of(c)["bottleneck"] = 4; }, false},
        {"TwentyTwoKernelSizes", [](json& c) { array_of(c)["kernel_sizes"].erase(22); }, false},
        {"FloatingKernelSize", [](json& c) { array_of(c)["kernel_sizes"][3] = 6.0; }, false},
        {"OtherDilation", [](json& c) { array_of(c)["dilations"][5] = 100; }, false},
        {"SlopeWithinTolerance", [](json& c) { array_of(c)["activation"] = leaky(0.01000005); }, true},
        {"SlopeOutsideTolerance", [](json& c) { array_of(c)["activation"] = leaky(0.0100002); }, false},
        {"MissingSlope", [](json& c) { array_of(c)["activation"][4].erase("negative_slope"); }, false},
        {"TanhLayer", [](json& c) { array_of(c)["activation"][0] = {{"type", "Tanh"}}; }, false},
        {"GatingAbsent", [](json& c) { array_of(c).erase("gating_mode"); }, true},
        {"OneGatedLayer", [](json& c) { array_of(c)["gating_mode"][7] = "gated"; }, false},
        {"TwentyTwoGatingModes", [](json& c) { array_of(c)["gating_mode"].erase(0); }, false},
        {"SecondaryAllNull", [](json& c) { array_of(c)["secondary_activation"] = std::vector<json>(23, nullptr); }, true},
        {"SecondaryGiven", [](json& c) { array_of(c)["secondary_activation"] = "Sigmoid"; }, false},
        {"BottleneckAbsent", [](json& c) { array_of(c).erase("bottleneck"); }, false},
        {"FilmInactiveObject", [](json& c) { array_of(c)["conv_pre_film"] = {{"active", false}}; }, true},
        {"FilmFalse", [](json& c) { array_of(c)["head1x1_post_film"] = false; }, true},
        {"FilmTrue", [](json& c) { array_of(c)["activation_post_film"] = true; }, false},
        {"FilmActiveObject", [](json& c) { array_of(c)["layer1x1_post_film"] = {{"active", true}}; }, false},
        {"Head1x1Active", [](json& c) { array_of(c)["head1x1"]["active"] = true; }, false},
        {"Layer1x1Inactive", [](json& c) { array_of(c)["layer1x1"]["active"] = false; }, false},
        {"Layer1x1Grouped", [](json& c) { array_of(c)["layer1x1"]["groups"] = 2; }, false},
        {"HeadKernel8", [](json& c) { array_of(c)["head"]["kernel_size"] = 8; }, false},
        {"HeadWithoutBias", [](json& c) { array_of(c)["head"]["bias"] = false; }, false},
        {"GroupedInput", [](json& c) { array_of(c)["groups_input"] = 2; }, false},
        {"PostStackHead", [](json& c) { c["head"] = {{"channels", 1}}; }, false},
        {"HeadScaleMissing", [](json& c) { c.erase("head_scale"); }, false},
        {"TwoInputChannels", [](json& c) { c["in_channels"] = 2; }, false},
        {"ConditionModel", [](json& c) { c["condition_dsp"] = json::object(); }, false},
        {"TwoArrays", [](json& c) { c["layers"].push_back(array_of(c)); }, false},
        {"SlimmableNull", [](json& c) { array_of(c)["slimmable"] = nullptr; }, true},
    };
}

// The lambda names each instance after its case, so every case name must be unique and a valid
// test-name identifier.
INSTANTIATE_TEST_SUITE_P(Configs, A2Shape, ::testing::ValuesIn(shape_cases()),
                         [](const auto& param_info) { return param_info.param.name; });

// The exact float count the fast model consumes; only 8 and 3 are passed here, and any count other
// than 8 gets the 3-channel figure.
std::size_t a2_weight_count(int channels)
{
    return channels == 8 ? 12146 : 1871;
}

// Callers pass different seeds so that separate tests run on different weights.
json a2_model(int channels, std::uint32_t seed)
{
    return nam::testing::make_model("WaveNet", a2(channels),
                                    nam::testing::random_weights(a2_weight_count(channels), seed, 0.25f));
}

// Parses and creates the model directly through the WaveNet config. This skips `get_dsp`'s A2
// detection, so the same JSON yields the general model as a reference.
std::unique_ptr<DSP> general_wavenet(const json& model)
{
    auto config = wavenet::parse_config_json(model.at("config"), 48000.0);
    return config->create(model.at("weights").get<std::vector<float>>(), 48000.0);
}

TEST(A2Fast, LoaderRoutesBothChannelCountsToTheFastModel)
{
    EXPECT_NE(dynamic_cast<A2FastModel<8>*>(get_dsp(a2_model(8, 1)).get()), nullptr);
    EXPECT_NE(dynamic_cast<A2FastModel<3>*>(get_dsp(a2_model(3, 1)).get()), nullptr);
    // The prewarm length is asserted equal for both channel counts.
    EXPECT_EQ(get_dsp(a2_model(8, 1))->GetPrewarmSamples(), 6346);
    EXPECT_EQ(get_dsp(a2_model(3, 1))->GetPrewarmSamples(), 6346);
}

TEST(A2Fast, ConfigThatIsNotA2IsBuiltByTheGeneralWaveNet)
{
    json model = a2_model(3, 1);
    // A floating kernel size is one of the edits `is_a2_shape` refuses, so the loader must fall
    // back to the general WaveNet.
    model["config"]["layers"][0]["kernel_sizes"][0] = 6.0;
    auto dsp = get_dsp(model);
    EXPECT_NE(dynamic_cast<wavenet::WaveNet*>(dsp.get()), nullptr);
}

struct WeightCountCase
{
    std::string name;
    int channels;
    long delta;
    std::string message;
};

void PrintTo(const WeightCountCase& c, std::ostream* os)
{
    *os << c.name;
}

class A2WeightCount : public ::testing::TestWithParam<WeightCountCase>
{
};

TEST_P(A2WeightCount, WrongWeightCountIsRejectedWithItsMessage)
{
    const WeightCountCase& c = GetParam();
    // The sum is taken as `long`, so negative deltas shrink the count. For example, Empty gives
    // 1871 - 1871 = 0 weights.
    const std::size_t count = static_cast<std::size_t>(static_cast<long>(a2_weight_count(c.channels)) + c.delta);
    const json model =
        nam::testing::make_model("WaveNet", a2(c.channels), nam::testing::random_weights(count, 2, 0.1f));
    EXPECT_EQ(load_error(model), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, A2WeightCount,
    ::testing::Values(WeightCountCase{"EightOneShort", 8, -1, "A2FastModel: weight stream exhausted"},
                      WeightCountCase{"ThreeOneShort", 3, -1, "A2FastModel: weight stream exhausted"},
                      WeightCountCase{"Empty", 3, -1871, "A2FastModel: weight stream exhausted"},
                      WeightCountCase{"EightThreeLong", 8, 3, "A2FastModel: weight stream has 3 trailing bytes"},
                      WeightCountCase{"ThreeOneLong", 3, 1, "A2FastModel: weight stream has 1 trailing bytes"}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(A2Fast, CreateRejectsConfigThatIsNotA2AndUnsupportedChannelCounts)
{
    json config = a2(8);
    // A dilation of 2 in the first layer breaks the shape. The config for 4 channels is then built
    // directly, so `create` must refuse the count before any weight is read, even from an empty
    // vector.
    config["layers"][0]["dilations"][0] = 2;
    EXPECT_EQ(error_message<std::runtime_error>([&] { wavenet::a2_fast::create_a2_fast_config(config, 48000.0); }),
              "create_a2_fast_config: config does not match A2 shape");
    wavenet::a2_fast::A2FastConfig four(4);
    EXPECT_EQ(error_message<std::runtime_error>([&] { four.create({}, 48000.0); }),
              "A2FastConfig: unsupported channel count 4");
}

struct EquivalenceCase
{
    int channels;
    int block;
};

void PrintTo(const EquivalenceCase& c, std::ostream* os)
{
    *os << "C" << c.channels << "_block" << c.block;
}

class A2Equivalence : public ::testing::TestWithParam<EquivalenceCase>
{
};

// The block size both models are reset with; every case caps its block at this size.
constexpr int kPrepared = 512;

TEST_P(A2Equivalence, MatchesTheGeneralWaveNetOnTheSameFile)
{
    const EquivalenceCase& c = GetParam();
    const json model = a2_model(c.channels, 40 + static_cast<std::uint32_t>(c.channels));
    auto fast = get_dsp(model);
    ASSERT_EQ(fast->GetPrewarmSamples(), 6346);
    auto general = general_wavenet(model);
    // Both models are reset the same way, so their states match before the first compared sample.
    fast->Reset(48000.0, kPrepared); // both prewarm with silence
    general->Reset(48000.0, kPrepared);
    const std::vector<std::vector<float>> input{test_signal(3000, 5)};
    const auto expected = run_in_blocks(*general, input, std::min(c.block, kPrepared));
    const auto actual = run_in_blocks(*fast, input, std::min(c.block, kPrepared));
    // The bound is relative rather than exact against the general model; exact equality is
    // demanded only among the fast model's own block sizes.
    EXPECT_LT(max_relative_difference(actual, expected), 2e-5);
    double peak = 0;
    for (float v : expected[0])
        peak = std::max(peak, static_cast<double>(std::fabs(v)));
    // Without this, two silent outputs would pass the comparison trivially.
    EXPECT_GT(peak, 1e-3) << "the comparison needs a signal";
}

INSTANTIATE_TEST_SUITE_P(Blocks, A2Equivalence,
                         ::testing::Values(EquivalenceCase{8, 1}, EquivalenceCase{8, 5}, EquivalenceCase{8, 64},
                                           EquivalenceCase{8, 300}, EquivalenceCase{8, kPrepared},
                                           EquivalenceCase{3, 1}, EquivalenceCase{3, 5}, EquivalenceCase{3, 64},
                                           EquivalenceCase{3, 300}, EquivalenceCase{3, kPrepared}),
                         [](const auto& param_info) {
                             return "C" + std::to_string(param_info.param.channels) + "_block" +
                                    std::to_string(param_info.param.block);
                         });

// Every block size cuts the frames into different tiles (and, for 3 channels,
// different partial vectors); each frame's sums are the same operations in the
// same order, so the output is the same to the last bit whatever the block size.
class A2BlockSizes : public ::testing::TestWithParam<int>
{
};

TEST_P(A2BlockSizes, OutputIsTheSameForEveryBlockSizeAndMatchesTheGeneralWaveNet)
{
    const int channels = GetParam();
    const json model = a2_model(channels, 90 + static_cast<std::uint32_t>(channels));
    constexpr int prepared = 128;
    const std::vector<std::vector<float>> input{test_signal(1200, 11)};

    auto general = general_wavenet(model);
    general->Reset(48000.0, prepared);
    const auto expected = run_in_blocks(*general, input, 64);

    auto fast = get_dsp(model);
    fast->Reset(48000.0, prepared);
    // A block of one frame is the reference that every other block size must equal bit for bit.
    const auto by_frame = run_in_blocks(*fast, input, 1);
    EXPECT_LT(max_relative_difference(by_frame, expected), 2e-5);

    std::vector<int> blocks;
    // Every size from 2 to 26 is covered, then sizes just below, at and just above 32, 64 and the
    // prepared 128, with a few in between.
    for (int block = 2; block <= 26; ++block)
        blocks.push_back(block);
    for (int block : {31, 32, 33, 40, 47, 48, 56, 63, 64, 65, 72, 96, 100, 127, 128})
        blocks.push_back(block);
    for (int block : blocks)
    {
        // Resetting before each run restarts from the same state, so any difference can only come
        // from how the frames are tiled.
        fast->Reset(48000.0, prepared);
        const auto actual = run_in_blocks(*fast, input, block);
        ASSERT_EQ(actual[0].size(), by_frame[0].size());
        std::size_t differing = 0;
        // Samples are compared with `!=`, and any mismatch at all counts as a difference.
        for (std::size_t t = 0; t < actual[0].size(); ++t)
            differing += actual[0][t] != by_frame[0][t] ? 1 : 0;
        EXPECT_EQ(differing, 0u) << "block " << block;
    }
}

INSTANTIATE_TEST_SUITE_P(Channels, A2BlockSizes, ::testing::Values(3, 8),
                         [](const auto& param_info) { return "C" + std::to_string(param_info.param); });

TEST(A2Fast, BlockLongerThanPreparedResizesAndRestartsFromSilence)
{
    for (int channels : {3, 8})
    {
        const json model = a2_model(channels, 77);
        auto fast = get_dsp(model, DspLoadOptions{false});
        fast->Reset(48000.0, 64);
        const std::vector<std::vector<float>> warm{test_signal(640, 3)};
        // Warms the model at the prepared size of 64, so it has history before the oversize block
        // arrives.
        run_in_blocks(*fast, warm, 64);

        const std::vector<std::vector<float>> long_block{test_signal(300, 4)};
        // 300 frames exceed the 64 prepared. The result is checked against a general model freshly
        // reset at 300 without prewarm, so the fast model must resize and restart from silence.
        const auto actual = run_in_blocks(*fast, long_block, 300);
        auto fresh = general_wavenet(model);
        fresh->SetPrewarmOnReset(false);
        fresh->Reset(48000.0, 300);
        const auto expected = run_in_blocks(*fresh, long_block, 300);
        EXPECT_LT(max_relative_difference(actual, expected), 2e-5) << "C = " << channels;

        // It keeps running at the new size, history intact.
        const std::vector<std::vector<float>> next{test_signal(300, 6)};
        // Both models continue from their own state, so this check also covers the history kept
        // after the resize.
        EXPECT_LT(max_relative_difference(run_in_blocks(*fast, next, 300), run_in_blocks(*fresh, next, 300)), 2e-5);
    }
}
} // namespace
} // namespace nam::test
