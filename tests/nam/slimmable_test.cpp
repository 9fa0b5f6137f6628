// The slimmable WaveNet: widths per size, breakpoints, weight slicing (checked
// against plain WaveNets of hand-sliced weights), staging and its errors.
#include "model_generator.h"
#include "reference_wavenet.h"
#include "test_support.h"
#include "tiny_models.h"
#include "wavenet/model.h"
#include "wavenet/slimmable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace nam::test
{
namespace
{
using nlohmann::json;
using nam::slimmable_wavenet::SlimmableWavenet;
using nam::testing::layer_array;

// Marks a layer array slimmable by uniform channel slicing. A null allowed list leaves out kwargs
// entirely, which the WithoutKwargs test shows allows every width from 1 to the array's channels.
json slim(json array, const json& allowed)
{
    array["slimmable"] = {{"method", "slice_channels_uniform"}};
    if (!allowed.is_null())
        array["slimmable"]["kwargs"] = {{"allowed_channels", allowed}};
    return array;
}

// Wraps one layer array into a full config with head_scale 0.5.
json one_array(const json& array)
{
    return {{"layers", {array}}, {"head_scale", 0.5}};
}

// Loads a WaveNet with random weights from the given seed. Prewarm is off unless asked for, so
// outputs start from the reset state.
std::unique_ptr<DSP> load(const json& config, std::uint32_t seed = 3, bool prewarm = false)
{
    return get_dsp(nam::testing::random_wavenet(config, seed), DspLoadOptions{prewarm});
}

// Throws instead of returning null, so a model of the wrong type fails the test as an exception
// instead of a null dereference.
SlimmableWavenet& as_slimmable(DSP& model)
{
    auto* slimmable = dynamic_cast<SlimmableWavenet*>(&model);
    if (slimmable == nullptr)
        throw std::runtime_error("not a slimmable WaveNet");
    return *slimmable;
}

// Takes a staged width: the audio thread does so at the start of a block.
void run_one_block(DSP& model)
{
    // 16 silent samples. That is within every block size Reset prepares in this file (32 and 64).
    std::vector<float> in(16, 0.0f), out(16, 0.0f);
    float* ins[] = {in.data()};
    float* outs[] = {out.data()};
    model.process(ins, outs, 16);
}

// A size to stage and the channel count it must select.
struct SizeCase
{
    double size;
    int channels;
};

class SlimmableSize : public ::testing::TestWithParam<SizeCase>
{
};

// With allowed widths {2, 4, 8}, the index is size times 3 rounded down, and a size of 1.0 is held
// to the last index. For example, 0.33 gives 0.99, index 0 and width 2; 0.34 gives 1.02 and width
// 4; 0.67 gives 2.01 and width 8.
TEST_P(SlimmableSize, PicksTheAllowedWidthAtIndexOfSizeTimesCount)
{
    auto model = load(one_array(slim(layer_array(1, 1, 8, {1, 2}, 2, "Tanh", 1), {2, 4, 8})));
    model->Reset(48000.0, 32);
    SlimmableWavenet& slimmable = as_slimmable(*model);
    slimmable.SetSlimmableSize(GetParam().size);
    // The staged size only takes effect at the start of a block, so a block is run before the
    // active width is read.
    run_one_block(*model);
    EXPECT_EQ(slimmable.GetActiveChannels(), std::vector<int>{GetParam().channels});
}

INSTANTIATE_TEST_SUITE_P(Sizes, SlimmableSize,
                         ::testing::Values(SizeCase{0.0, 2}, SizeCase{0.33, 2}, SizeCase{0.34, 4}, SizeCase{0.5, 4},
                                           SizeCase{0.66, 4}, SizeCase{0.67, 8}, SizeCase{1.0, 8}));

// The second array has no slimmable key. Breakpoints come only from the first array's three
// widths, and at size 0 the first array narrows to 1 while the second keeps its 2.
TEST(SlimmableWavenet, ArrayWithoutSlimmableKeepsItsWidthAndAddsNoBreakpoints)
{
    json first = slim(layer_array(1, 1, 4, {1, 2}, 2, "Tanh", 2), {1, 2, 4});
    json second = layer_array(4, 1, 2, {1, 2}, 2, "Tanh", 1);
    auto model = load({{"layers", {first, second}}, {"head_scale", 0.5}});
    SlimmableWavenet& slimmable = as_slimmable(*model);
    // n allowed widths give the n−1 breakpoints i/n; with {1, 2, 4} those are 1/3 and 2/3.
    const std::vector<double> expected{1.0 / 3.0, 2.0 / 3.0};
    EXPECT_EQ(slimmable.GetSlimmableSizeBreakpoints(), expected);
    model->Reset(48000.0, 32);
    slimmable.SetSlimmableSize(0.0);
    run_one_block(*model);
    EXPECT_EQ(slimmable.GetActiveChannels(), (std::vector<int>{1, 2}));
}

// Four widths give 0.25, 0.5 and 0.75; two widths give 0.5. The merged list holds 0.5 only once.
TEST(SlimmableWavenet, BreakpointsMergeEqualValuesAcrossArrays)
{
    json first = slim(layer_array(1, 1, 4, {1}, 2, "Tanh", 2), {1, 2, 3, 4});
    json second = slim(layer_array(4, 1, 2, {1}, 2, "Tanh", 1), {1, 2});
    auto model = load({{"layers", {first, second}}, {"head_scale", 0.5}});
    EXPECT_EQ(as_slimmable(*model).GetSlimmableSizeBreakpoints(), (std::vector<double>{0.25, 0.5, 0.75}));
}

// Sixteen channels allow widths 1 to 16, which give the 15 breakpoints 1/16 up to 15/16.
TEST(SlimmableWavenet, WithoutKwargsEveryWidthFromOneToChannelsIsAllowed)
{
    auto model = load(one_array(slim(layer_array(1, 1, 16, {1}, 2, "Tanh", 1), nullptr)));
    const std::vector<double> points = as_slimmable(*model).GetSlimmableSizeBreakpoints();
    ASSERT_EQ(points.size(), 15u);
    for (size_t i = 0; i < points.size(); ++i)
        EXPECT_DOUBLE_EQ(points[i], static_cast<double>(i + 1) / 16.0);
}

struct ErrorCase
{
    std::string name;
    json config;
    std::string message; // a prefix when prefix is set
    bool prefix = false;
};

void PrintTo(const ErrorCase& c, std::ostream* os)
{
    *os << c.name;
}

class SlimmableLoadError : public ::testing::TestWithParam<ErrorCase>
{
};

// rfind starting at position 0 can match only at 0, so a result of 0 means the error begins with
// the expected text.
TEST_P(SlimmableLoadError, IsRejectedWithItsMessage)
{
    // The config is given random weights from seed 2, and load_error returns the message loading
    // it produced.
    const std::string error = load_error(nam::testing::random_wavenet(GetParam().config, 2));
    if (GetParam().prefix)
        EXPECT_EQ(error.rfind(GetParam().message, 0), 0u) << error;
    else
        EXPECT_EQ(error, GetParam().message);
}

std::vector<ErrorCase> load_error_cases()
{
    const json base = layer_array(1, 1, 8, {1}, 2, "Tanh", 1);
    json unknown = base;
    unknown["slimmable"] = {{"method", "prune"}};
    // An empty slimmable object next to a slimmable array is still read as a method request, and
    // the error quotes its method as ''.
    json empty_method = layer_array(8, 1, 2, {1}, 2, "Tanh", 1);
    empty_method["slimmable"] = json::object();
    // A post-stack head on an otherwise valid slimmable config, which the loader refuses.
    json with_head = one_array(slim(base, {2, 8}));
    with_head["head"] = {{"channels", 2}, {"out_channels", 1}, {"kernel_sizes", {1}}, {"activation", "Tanh"}};
    json first8 = slim(layer_array(1, 1, 8, {1}, 2, "Tanh", 2), {4, 8});
    return {
        {"UnknownMethod", one_array(unknown), "SlimmableWavenet: unsupported slimmable method 'prune'"},
        {"EmptyMethodNextToASlimmableArray", {{"layers", {first8, empty_method}}, {"head_scale", 0.5}},
         "SlimmableWavenet: unsupported slimmable method ''"},
        {"NotAscending", one_array(slim(base, {4, 4, 8})), "SlimmableWavenet: allowed_channels must be sorted ascending"},
        {"LastIsNotFull", one_array(slim(base, {2, 4})),
         "SlimmableWavenet: last allowed_channels entry must equal the full channel count for that array"},
        {"ZeroWidth", one_array(slim(base, {0, 8})), "SlimmableWavenet: allowed_channels entries must be at least 1"},
        {"PostStackHead", with_head, "SlimmableWavenet: post-stack head is not supported"},
        {"StringWidth", one_array(slim(base, {"4", 8})), "[json.exception.type_error.302] type must be number, but is ",
         true},
    };
}

INSTANTIATE_TEST_SUITE_P(Configs, SlimmableLoadError, ::testing::ValuesIn(load_error_cases()),
                         [](const auto& param_info) { return param_info.param.name; });

// Calls the constructor directly, with argument lists the file loader never produces.
TEST(SlimmableWavenet, ConstructorChecksTheAllowedLists)
{
    const json config = one_array(layer_array(1, 1, 4, {1}, 2, "Tanh", 1));
    // Each call parses afresh because error takes the params by value and moves them into the
    // constructor.
    const auto params = [&]() { return wavenet::parse_config_json(config, 48000.0)->layer_array_params; };
    const std::vector<float> weights =
        nam::testing::random_weights(nam::testing::ReferenceWaveNet::count_weights(config), 1, 0.2f);
    // Returns the runtime_error message, or an empty string when the constructor does not throw,
    // as the last check relies on.
    const auto error = [&](std::vector<wavenet::LayerArrayParams> p, std::vector<std::vector<int>> allowed) {
        return error_message<std::runtime_error>([&] {
            SlimmableWavenet model(std::move(p), std::move(allowed), 1, 0.5f, false, nullptr, weights, 48000.0);
        });
    };
    EXPECT_EQ(error(params(), {}), "SlimmableWavenet: per_array_allowed_channels size must match number of layer arrays");
    EXPECT_EQ(error({}, {}), "SlimmableWavenet: at least one layer array must have allowed_channels");
    EXPECT_EQ(error(params(), {{}}), "SlimmableWavenet: at least one layer array must have allowed_channels");
    // One array with allowed widths {2, 4}, whose last entry equals the array's 4 channels, builds
    // without error.
    EXPECT_EQ(error(params(), {{2, 4}}), "");
}

// Loads the config as a plain WaveNet with prewarm off, to serve as the reference for a slimmed
// model.
std::unique_ptr<DSP> plain(const json& config, std::vector<float> weights)
{
    auto model = get_dsp(nam::testing::make_model("WaveNet", config, std::move(weights)), DspLoadOptions{false});
    return model;
}

// EXPECT_EQ on float vectors demands bit-identical output, so the full-size slimmable model must
// compute exactly what the plain WaveNet does.
TEST(SlimmableWavenet, FullSizeMatchesThePlainWaveNetOfTheSameFile)
{
    json config = nam::testing::standard_wavenet_config();
    config["layers"][0] = slim(config["layers"][0], {4, 8, 16});
    const json file = nam::testing::random_wavenet(config, 21);
    auto slimmable = get_dsp(file, DspLoadOptions{true});
    json plain_config = nam::testing::standard_wavenet_config();
    // The same weights under the config without its slimmable key.
    auto reference = get_dsp(nam::testing::make_model("WaveNet", plain_config, file.at("weights")), DspLoadOptions{true});
    slimmable->Reset(48000.0, 64);
    reference->Reset(48000.0, 64);
    as_slimmable(*slimmable).SetSlimmableSize(1.0);
    const std::vector<std::vector<float>> input{test_signal(2000, 8)};
    EXPECT_EQ(run_in_blocks(*slimmable, input, 64), run_in_blocks(*reference, input, 64));
}

// Tiny network: one array of 2 channels, kernel 2, one layer, layer 1x1, head of 1
// with bias. Weight indices of the full list:
//   0-1 rechannel (out 0, out 1); 2-9 conv (out, in, tap); 10-11 conv bias;
//   12-13 mixin; 14-17 layer 1x1 (out, in); 18-19 its bias; 20-21 head; 22 head bias;
//   23 head scale.
TEST(SlimmableWavenet, SlimmedModelMatchesAPlainWaveNetOfHandSlicedWeights)
{
    json config = tiny_config();
    config["layers"][0]["slimmable"] = {{"method", "slice_channels_uniform"}, {"kwargs", {{"allowed_channels", {1, 2}}}}};
    const std::vector<float> w = nam::testing::random_weights(24, 17, 0.6f);
    auto slimmed = get_dsp(nam::testing::make_model("WaveNet", config, w), DspLoadOptions{false});
    slimmed->Reset(48000.0, 32);
    // Allowed widths {1, 2}, so size 0.0 selects 1 channel.
    as_slimmable(*slimmed).SetSlimmableSize(0.0);

    json narrow = tiny_config();
    narrow["layers"][0]["channels"] = 1;
    // Keeping output channel 0 and input channel 0 of each weight block gives the following.
    // Rechannel gives w0. The conv (out 0, in 0, taps 0 and 1) gives w2 and w3, and its bias w10.
    // Mixin gives w12. The layer 1x1 gives w14 and its bias w18. The head gives w20 and its bias
    // w22. The head scale is w23.
    auto reference = plain(narrow, {w[0], w[2], w[3], w[10], w[12], w[14], w[18], w[20], w[22], w[23]});
    reference->Reset(48000.0, 32);

    const std::vector<std::vector<float>> input{test_signal(500, 9)};
    EXPECT_EQ(run_in_blocks(*slimmed, input, 32), run_in_blocks(*reference, input, 32));
    EXPECT_EQ(as_slimmable(*slimmed).GetActiveChannels(), std::vector<int>{1});
}

// Two arrays (4 then 2 channels), bottleneck 2 in the first, gated first layer:
// slicing the first array to 2 channels must give the plain network of the
// sliced shape, built here from the slicer's own rules written out by hand.
TEST(SlimmableWavenet, SlicesGatedBottleneckAndFollowingArrayInputs)
{
    json first = layer_array(1, 1, 4, {1, 2}, 2, "Tanh", 2);
    first["bottleneck"] = 2;
    first["gating_mode"] = {"gated", "none"};
    json second = layer_array(4, 1, 2, {1}, 2, "Tanh", 1);
    json config = {{"layers", {slim(first, {2, 4}), second}}, {"head_scale", 0.5}};
    const std::size_t count = nam::testing::ReferenceWaveNet::count_weights(config);
    const std::vector<float> w = nam::testing::random_weights(count, 23, 0.5f);
    auto slimmed = get_dsp(nam::testing::make_model("WaveNet", config, w), DspLoadOptions{false});
    slimmed->Reset(48000.0, 32);
    as_slimmable(*slimmed).SetSlimmableSize(0.0);

    // K = 2, B' = max(1, 2 * 2 / 4) = 1.
    std::vector<float> kept;
    size_t pos = 0;
    // Walks the full weight list in (out, in, tap) order, then the biases. It keeps only entries
    // with out below kept_out and in below kept_in, and pos advances over every full entry so the
    // next block starts aligned. For example, take(4, 1, 1, 2, 1, false) consumes 4 weights and
    // keeps the first 2.
    const auto take = [&](int full_out, int full_in, int taps, int kept_out, int kept_in, bool bias) {
        for (int o = 0; o < full_out; ++o)
            for (int i = 0; i < full_in; ++i)
                for (int k = 0; k < taps; ++k, ++pos)
                    if (o < kept_out && i < kept_in)
                        kept.push_back(w[pos]);
        for (int o = 0; bias && o < full_out; ++o, ++pos)
            if (o < kept_out)
                kept.push_back(w[pos]);
    };
    take(4, 1, 1, 2, 1, false); // rechannel
    take(4, 4, 2, 2, 2, true);  // gated conv: rows 2B -> 2B'
    take(4, 1, 1, 2, 1, false); // mixin
    // The layer 1x1's input is the bottleneck, 2 → 1, and its output is the array's channels, 4 →
    // 2.
    take(4, 2, 1, 2, 1, true);  // layer 1x1
    take(2, 4, 2, 1, 2, true);  // plain conv
    take(2, 1, 1, 1, 1, false);
    take(4, 2, 1, 2, 1, true);
    take(2, 2, 1, 2, 1, true); // head rechannel of the first array: input B -> B'
    const size_t second_start = pos;
    take(2, 4, 1, 2, 2, false); // second array's rechannel: input 4 -> 2
    // Everything after the second array's rechannel is copied unchanged, since that array keeps
    // its width.
    kept.insert(kept.end(), w.begin() + static_cast<long>(pos), w.end());
    ASSERT_GT(pos, second_start);

    json narrow_first = first;
    // The reference is built in the sliced shape: first array of 2 channels and bottleneck 1,
    // second array taking 2 inputs.
    narrow_first["channels"] = 2;
    narrow_first["bottleneck"] = 1;
    json narrow_second = second;
    narrow_second["input_size"] = 2;
    auto reference = plain({{"layers", {narrow_first, narrow_second}}, {"head_scale", 0.5}}, kept);
    reference->Reset(48000.0, 32);
    const std::vector<std::vector<float>> input{test_signal(400, 10)};
    EXPECT_EQ(run_in_blocks(*slimmed, input, 32), run_in_blocks(*reference, input, 32));
}

TEST(SlimmableWavenet, BottleneckKeepsAtLeastOneChannel)
{
    // A bottleneck of 8 out of 16 channels. Slicing to 1 channel scales it to 8 × 1 / 16, which is
    // below 1.
    json array = layer_array(1, 1, 16, {1, 2}, 2, "Tanh", 1);
    array["bottleneck"] = 8;
    auto model = load(one_array(slim(array, {1, 16})));
    model->Reset(48000.0, 32);
    as_slimmable(*model).SetSlimmableSize(0.0); // B' = max(1, 8 / 16) = 1
    run_one_block(*model);
    EXPECT_EQ(as_slimmable(*model).GetActiveChannels(), std::vector<int>{1});
}

// The tiny network as a slimmable model and as a plain WaveNet of the same weights,
// both reset for blocks of 32.
std::pair<std::unique_ptr<nam::DSP>, std::unique_ptr<nam::DSP>> slimmable_and_plain_tiny()
{
    json config = tiny_config();
    // No kwargs, so the 2-channel array allows widths 1 and 2.
    config["layers"][0]["slimmable"] = {{"method", "slice_channels_uniform"}};
    const std::vector<float> w = nam::testing::random_weights(24, 4, 0.5f);
    auto model = get_dsp(nam::testing::make_model("WaveNet", config, w), DspLoadOptions{false});
    auto reference = plain(tiny_config(), w);
    model->Reset(48000.0, 32);
    reference->Reset(48000.0, 32);
    return {std::move(model), std::move(reference)};
}

// A second stage before any block replaces the first. The first block takes full width, and the
// output matches the plain model bit for bit.
TEST(SlimmableWavenet, FullSizeRightAfterStagingCancelsTheNarrowModel)
{
    auto [model, reference] = slimmable_and_plain_tiny();
    as_slimmable(*model).SetSlimmableSize(0.0);
    as_slimmable(*model).SetSlimmableSize(1.0);
    const std::vector<std::vector<float>> input{test_signal(300, 2)};
    EXPECT_EQ(run_in_blocks(*model, input, 32), run_in_blocks(*reference, input, 32));
    EXPECT_EQ(as_slimmable(*model).GetActiveChannels(), std::vector<int>{2});
}

// The reference never saw the 16 silent samples run_one_block fed in, so equal output shows the
// rebuilt full model keeps no trace of them.
TEST(SlimmableWavenet, NarrowThenFullAgainAfterInstallRebuildsTheFullModel)
{
    auto [model, reference] = slimmable_and_plain_tiny();
    as_slimmable(*model).SetSlimmableSize(0.0);
    run_one_block(*model);
    EXPECT_EQ(as_slimmable(*model).GetActiveChannels(), std::vector<int>{1});
    as_slimmable(*model).SetSlimmableSize(1.0);
    const std::vector<std::vector<float>> input{test_signal(300, 2)};
    EXPECT_EQ(run_in_blocks(*model, input, 32), run_in_blocks(*reference, input, 32));
}

// Keys merged into the layer array by json::update, each giving it a shape the slicer refuses.
struct SliceErrorCase
{
    std::string name;
    json changes;
    std::string message;
};

void PrintTo(const SliceErrorCase& c, std::ostream* os)
{
    *os << c.name;
}

class SlimmableSliceError : public ::testing::TestWithParam<SliceErrorCase>
{
};

// The file loads and plays at full width; the refusal comes only when a narrower size is staged.
// Output afterwards still equals an untouched copy, and the width stays 4.
TEST_P(SlimmableSliceError, LoadsAtFullWidthButRefusesToSlimAndKeepsPlaying)
{
    json array = layer_array(2, 2, 4, {1, 2}, 2, "Tanh", 2);
    array.update(GetParam().changes);
    // Two input channels, so the changes that group inputs by 2 have two channels to group.
    json config = {{"layers", {slim(array, {2, 4})}}, {"head_scale", 0.5}, {"in_channels", 2}};
    const json file = nam::testing::random_wavenet(config, 12);
    auto model = get_dsp(file, DspLoadOptions{false});
    auto reference = get_dsp(file, DspLoadOptions{false});
    model->Reset(48000.0, 32);
    reference->Reset(48000.0, 32);
    EXPECT_EQ(error_message<std::runtime_error>([&] { as_slimmable(*model).SetSlimmableSize(0.0); }),
              GetParam().message);
    // One test signal per input channel, with different seeds.
    const std::vector<std::vector<float>> input{test_signal(200, 1), test_signal(200, 2)};
    EXPECT_EQ(run_in_blocks(*model, input, 32), run_in_blocks(*reference, input, 32));
    EXPECT_EQ(as_slimmable(*model).GetActiveChannels(), std::vector<int>{4});
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, SlimmableSliceError,
    ::testing::Values(
        SliceErrorCase{"HeadKernel3",
                       {{"head", {{"out_channels", 2}, {"kernel_size", 3}, {"bias", true}}}},
                       "SlimmableWavenet: head rechannel kernel_size must be 1 (slimming with head kernel_size > 1 is "
                       "not implemented)"},
        SliceErrorCase{"GroupedInput", {{"groups_input", 2}}, "SlimmableWavenet: groups_input > 1 not supported"},
        SliceErrorCase{"GroupedMixin", {{"groups_input_mixin", 2}},
                       "SlimmableWavenet: groups_input_mixin > 1 not supported"},
        SliceErrorCase{"GroupedLayer1x1", {{"layer1x1", {{"active", true}, {"groups", 2}}}},
                       "SlimmableWavenet: layer1x1 groups > 1 not supported"},
        SliceErrorCase{"GroupedHead1x1", {{"head1x1", {{"active", true}, {"out_channels", 2}, {"groups", 2}}}},
                       "SlimmableWavenet: head1x1 groups > 1 not supported"},
        SliceErrorCase{"GroupedFilm", {{"conv_pre_film", {{"groups", 2}}}},
                       "SlimmableWavenet: FiLM groups > 1 not supported"}),
    [](const auto& param_info) { return param_info.param.name; });

// Both models load with prewarm on. Equal output from the first sample shows that the staged
// narrow model arrives reset and prewarmed like a freshly loaded narrow WaveNet.
TEST(SlimmableWavenet, StagedModelArrivesResetAndWarm)
{
    json config = tiny_config();
    config["layers"][0]["slimmable"] = {{"method", "slice_channels_uniform"}};
    const std::vector<float> w = nam::testing::random_weights(24, 8, 0.5f);
    auto model = get_dsp(nam::testing::make_model("WaveNet", config, w), DspLoadOptions{true});
    model->Reset(48000.0, 32);
    as_slimmable(*model).SetSlimmableSize(0.0);

    json narrow = tiny_config();
    narrow["layers"][0]["channels"] = 1;
    auto reference = get_dsp(nam::testing::make_model("WaveNet", narrow,
                                                      {w[0], w[2], w[3], w[10], w[12], w[14], w[18], w[20], w[22], w[23]}),
                             DspLoadOptions{true});
    reference->Reset(48000.0, 32);
    const std::vector<std::vector<float>> input{test_signal(100, 3)};
    EXPECT_EQ(run_in_blocks(*model, input, 32), run_in_blocks(*reference, input, 32));
}

// Run under ThreadSanitizer by CI: any race between staging and processing fails it.
TEST(SlimmableWavenet, SizeChangesFromAnotherThreadWhileProcessing)
{
    auto model = load(one_array(slim(layer_array(1, 1, 4, {1, 2, 4}, 3, "Tanh", 1), {1, 2, 4})), 5, true);
    model->Reset(48000.0, 64);
    SlimmableWavenet& slimmable = as_slimmable(*model);
    std::atomic<bool> done{false};
    std::atomic<long> blocks{0};
    // Written only by the audio thread and read only after join, which orders the two.
    bool finite = true;
    std::thread audio([&]() {
        std::vector<float> in = test_signal(64, 4), out(64);
        float* ins[] = {in.data()};
        float* outs[] = {out.data()};
        while (!done.load())
        {
            model->process(ins, outs, 64);
            for (float v : out)
                finite = finite && std::isfinite(v);
            // Counts finished blocks, so the main thread can wait for the audio thread to move on.
            blocks.fetch_add(1);
        }
    });
    // No hand-shake with the audio thread: staging, cancelling and taking overlap freely.
    const double sizes[] = {0.0, 0.5, 1.0, 0.2, 0.9, 0.4, 0.4, 1.0};
    for (int round = 0; round < 200; ++round)
    {
        slimmable.SetSlimmableSize(sizes[round % 8]);
        if (round % 16 == 0)
            std::this_thread::yield();
    }
    const long seen = blocks.load();
    // One block may already be running when the last SetSlimmableSize returns. Waiting for two
    // more completed blocks makes sure one of them started after the stage and took it.
    while (blocks.load() < seen + 2) // the last size is taken
        std::this_thread::yield();
    // Stored atomically; the audio loop sees it at its next check and leaves before join returns.
    done = true;
    audio.join();
    EXPECT_TRUE(finite);
    EXPECT_EQ(slimmable.GetActiveChannels(), std::vector<int>{4});
}
} // namespace
} // namespace nam::test
