/*
 * Checks the WaveNet engine against ReferenceWaveNet, a per-sample reference, over a list of model
 * shapes. The shapes cover gating, grouped and depthwise convolutions, FiLMs, post heads,
 * conditioning models and chained arrays. Each shape is also run in several block sizes and as two
 * interleaved signals through one model, and the results must match. Standalone tests cover fast
 * tanh, the head-scale weight, how long prewarm is and what it does, Reset, oversized blocks and
 * the prewarm flag of conditioned models. Passing false in DspLoadOptions turns prewarm on reset
 * off, so outputs start from a cold state and can be compared.
 */
#include "activations.h"
#include "reference_wavenet.h"
#include "test_support.h"
#include "tiny_models.h"

#include <gtest/gtest.h>

#include <array>

namespace nam::test
{
namespace
{
using nlohmann::json;
using nam::testing::layer_array;

// One model shape: a test name, a WaveNet config, and the number of input signals to feed, which
// is 2 only for the grouped case.
struct ModelCase
{
    std::string name;
    json config;
    int in_channels = 1;
};

void PrintTo(const ModelCase& c, std::ostream* os)
{
    *os << c.name;
}

// A shallow merge: top-level keys in changes replace those in object and add any new ones. The
// argument is taken by value, so the caller's JSON is left as it is.
json with(json object, const json& changes)
{
    object.update(changes);
    return object;
}

// Wraps one layer array as a full config with head_scale 0.5. extra adds top-level keys such as
// in_channels, condition_dsp or head.
json single(const json& array, const json& extra = json::object())
{
    return with({{"layers", {array}}, {"head_scale", 0.5}}, extra);
}

std::vector<ModelCase> model_cases()
{
    const std::vector<int> d3{1, 2, 4};
    std::vector<ModelCase> cases;
    cases.push_back({"Tiny", tiny_config()});
    cases.push_back({"Standard", nam::testing::standard_wavenet_config()});
    // Gating with the default Sigmoid secondary on every layer.
    cases.push_back({"Gated", single(with(layer_array(1, 1, 4, d3, 3, "Tanh", 2), {{"gating_mode", "gated"}}))});
    cases.push_back({"BlendedMixedActivations",
                     single(with(layer_array(1, 1, 4, d3, 2, json::array({"ReLU", {{"type", "LeakyReLU"}, {"negative_slope", 0.2}}, "Softsign"}), 1),
                                 {{"gating_mode", "blended"}, {"secondary_activation", "Tanh"}}))});
    // Each of the three layers gets its own gating mode and its own secondary. The "none" layer's
    // secondary is still listed, because the array length has to match the dilations.
    cases.push_back({"PerLayerGatingAndSecondaries",
                     single(with(layer_array(1, 1, 3, d3, 3, "SiLU", 1),
                                 {{"gating_mode", {"gated", "none", "blended"}},
                                  {"secondary_activation", {"Hardtanh", "Tanh", "Sigmoid"}}}))});
    cases.push_back({"BottleneckHead1x1AndHeadKernel",
                     single(with(layer_array(1, 1, 4, d3, 3, "Tanh", 2),
                                 {{"bottleneck", 3},
                                  {"head1x1", {{"active", true}, {"out_channels", 5}, {"groups", 1}}},
                                  {"head", {{"out_channels", 2}, {"kernel_size", 3}, {"bias", true}}}}))});
    // in_channels 2 at the top level, and 2 in the fifth field of ModelCase, keep the model and
    // the test input at the same width.
    cases.push_back({"GroupsEverywhere",
                     single(with(layer_array(2, 2, 4, d3, 2, "Tanh", 2),
                                 {{"groups_input", 2},
                                  {"groups_input_mixin", 2},
                                  {"layer1x1", {{"active", true}, {"groups", 2}}},
                                  {"head1x1", {{"active", true}, {"out_channels", 4}, {"groups", 2}}}}),
                            {{"in_channels", 2}}),
                     2});
    cases.push_back({"DepthwiseConvolutions",
                     single(with(layer_array(1, 1, 4, d3, 3, "Hardswish", 1), {{"groups_input", 4}}))});
    const json film_shift = {{"shift", true}, {"groups", 1}};
    const json film_scale = {{"shift", false}};
    // All eight FiLM positions at once, mixing the shift, scale-only and default forms.
    cases.push_back({"AllEightFiLMs",
                     single(with(layer_array(1, 1, 4, d3, 2, "Tanh", 1),
                                 {{"gating_mode", "gated"},
                                  {"bottleneck", 2},
                                  {"head1x1", {{"active", true}, {"out_channels", 3}, {"groups", 1}}},
                                  {"conv_pre_film", film_shift},
                                  {"conv_post_film", film_scale},
                                  {"input_mixin_pre_film", film_shift},
                                  {"input_mixin_post_film", json::object()},
                                  {"activation_pre_film", film_scale},
                                  {"activation_post_film", film_shift},
                                  {"layer1x1_post_film", film_scale},
                                  {"head1x1_post_film", film_shift}}))});
    cases.push_back({"FiLMOnUngatedLayerReadByHead",
                     single(with(layer_array(1, 1, 3, d3, 3, "Tanh", 1), {{"activation_post_film", json::object()}}))});
    cases.push_back(
        {"PostStackHead",
         single(layer_array(1, 1, 3, d3, 3, "Tanh", 2),
                {{"head", {{"channels", 3}, {"out_channels", 2}, {"kernel_sizes", {3, 2}}, {"activation", "ReLU"}}}})});
    // With layer1x1 off, each layer's output passes on directly. PReLU takes one slope per
    // channel, three for channels 3.
    cases.push_back({"PassThroughLayersWithPReLU",
                     single(with(layer_array(1, 1, 3, d3, 2, {{"type", "PReLU"}, {"negative_slopes", {0.1, 0.2, 0.3}}}, 1),
                                 {{"layer1x1", {{"active", false}, {"groups", 1}}}}))});
    cases.push_back({"LegacyGatedIgnoresSecondary",
                     single(with(layer_array(1, 1, 2, d3, 2, "Tanh", 1), {{"gated", true}, {"secondary_activation", "ReLU"}}))});
    // A two-channel conditioning model feeding a layer whose condition_size is 2.
    json condition = tiny_config();
    condition["layers"][0]["head_size"] = 2;
    json conditioned = single(layer_array(1, 2, 3, d3, 3, "Tanh", 1));
    conditioned["condition_dsp"] = nam::testing::random_wavenet(condition, 11, 0.4f);
    cases.push_back({"ConditionModel", conditioned});
    // Changes the dilations of the standard config's two arrays and adds a third array whose
    // input_size 8 must equal the channels of the array before it.
    json three = nam::testing::standard_wavenet_config();
    three["layers"][0]["dilations"] = {1, 3};
    three["layers"][1]["dilations"] = {2, 5};
    three["layers"].push_back(layer_array(8, 1, 1, {7}, 2, "Sigmoid", 2));
    cases.push_back({"ThreeArraysChained", three});
    return cases;
}

class WaveNetModel : public ::testing::TestWithParam<ModelCase>
{
protected:
    // Random weights are filled into the shape's config using the fixed arguments 21 and 0.35.
    json model() const { return nam::testing::random_wavenet(GetParam().config, 21, 0.35f); }
    // One test signal per input channel, each with its own seed argument (100 plus the channel
    // index) so the channels differ.
    std::vector<std::vector<float>> input(long frames) const
    {
        std::vector<std::vector<float>> in;
        for (int c = 0; c < GetParam().in_channels; ++c)
            in.push_back(test_signal(frames, 100u + static_cast<unsigned>(c)));
        return in;
    }
};

TEST_P(WaveNetModel, MatchesThePerSampleReference)
{
    const long frames = 1500;
    const json file = model();
    // Prewarm is off, so the engine starts from the same cold state as the reference.
    auto engine = get_dsp(file, DspLoadOptions{false});
    engine->Reset(48000.0, 64);
    nam::testing::ReferenceWaveNet reference(file, false);
    ASSERT_EQ(engine->NumOutputChannels(), reference.out_channels());
    const auto in = input(frames);
    const auto got = run_in_blocks(*engine, in, 64);
    std::vector<std::vector<float>> expected(static_cast<size_t>(reference.out_channels()),
                                             std::vector<float>(static_cast<size_t>(frames)));
    std::vector<float*> in_ptrs, out_ptrs;
    // reference.process takes non-const pointers, so it gets a copy and in is left for
    // run_in_blocks.
    auto in_copy = in;
    for (auto& c : in_copy)
        in_ptrs.push_back(c.data());
    for (auto& c : expected)
        out_ptrs.push_back(c.data());
    reference.process(in_ptrs.data(), out_ptrs.data(), static_cast<int>(frames));
    // Relative tolerance for float differences between the block engine and the per-sample
    // reference.
    EXPECT_LT(max_relative_difference(got, expected), 2e-5);
}

TEST_P(WaveNetModel, BlockSizeDoesNotChangeTheOutput)
{
    const long frames = 700;
    const json file = model();
    const auto in = input(frames);
    auto one_pass = get_dsp(file, DspLoadOptions{false});
    one_pass->Reset(48000.0, static_cast<int>(frames));
    // One block covering all 700 frames serves as the baseline. Blocks of 1, 7, 64 and 96 must
    // then match it, and 96 is within the maximum prepared by Reset.
    const auto expected = run_in_blocks(*one_pass, in, static_cast<int>(frames));
    for (int block : {1, 7, 64, 96})
    {
        auto engine = get_dsp(file, DspLoadOptions{false});
        engine->Reset(48000.0, 96);
        EXPECT_LT(max_relative_difference(run_in_blocks(*engine, in, block), expected), 1e-5) << "block " << block;
    }
}

TEST_P(WaveNetModel, InterleavedSignalsPlayAsIfEachHadItsOwnModel)
{
    // Two channels of a stereo slot through one model: frame t of signal k at 2t + k.
    const long frames = 600;
    const json file = model();
    // Conditioned models are expected to refuse interleaving, so the test reads this before
    // asking.
    const bool conditioned = file.at("config").contains("condition_dsp");
    auto pair = get_dsp(file, DspLoadOptions{true});
    if (!pair->InterleaveSignals(2))
    {
        EXPECT_TRUE(conditioned) << "only a conditioning model keeps a WaveNet from playing two signals";
        return;
    }
    ASSERT_FALSE(conditioned);
    // The second signal uses seeds from 300, so the two streams differ and a mix-up between them
    // would show.
    std::array<std::vector<std::vector<float>>, 2> signals{input(frames), {}};
    for (int c = 0; c < GetParam().in_channels; ++c)
        signals[1].push_back(test_signal(frames, 300u + static_cast<unsigned>(c)));
    std::vector<std::vector<float>> interleaved(signals[0].size(), std::vector<float>(static_cast<size_t>(2 * frames)));
    // Frame t of signal k goes to index 2t+k. For example, frame 3 of signal 1 lands at index 7.
    for (size_t c = 0; c < interleaved.size(); ++c)
        for (long t = 0; t < frames; ++t)
            for (size_t k = 0; k < 2; ++k)
                interleaved[c][static_cast<size_t>(2 * t) + k] = signals[k][c][static_cast<size_t>(t)];

    for (int block : {1, 7, 64})
    {
        // Reset before each block size restarts the shared model from the same state as the fresh
        // single models.
        pair->Reset(48000.0, 2 * 64);
        // Each block holds block frames of both signals, so twice as many samples.
        const auto both = run_in_blocks(*pair, interleaved, 2 * block);
        for (size_t k = 0; k < 2; ++k)
        {
            auto alone = get_dsp(file, DspLoadOptions{true});
            alone->Reset(48000.0, 64);
            const auto expected = run_in_blocks(*alone, signals[k], block);
            for (size_t c = 0; c < expected.size(); ++c)
                for (long t = 0; t < frames; ++t)
                    ASSERT_EQ(both[c][static_cast<size_t>(2 * t) + k], expected[c][static_cast<size_t>(t)])
                        << "block " << block << ", signal " << k << ", channel " << c << ", frame " << t;
        }
    }
}

TEST(WaveNet, ModelsThatCannotInterleaveSignalsSaySo)
{
    // These keep one model per signal: the A2 fast model, a slimmable WaveNet, an LSTM.
    for (const json& file : {nam::testing::random_a2_wavenet(3, 5), nam::testing::slimmable_wavenet(),
                             nam::testing::random_lstm(1, 4, 5)})
    {
        auto model = get_dsp(file);
        // These models accept one signal but refuse two.
        EXPECT_TRUE(model->InterleaveSignals(1)) << file.at("architecture");
        EXPECT_FALSE(model->InterleaveSignals(2)) << file.at("architecture");
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, WaveNetModel, ::testing::ValuesIn(model_cases()),
                         [](const ::testing::TestParamInfo<ModelCase>& param_info) { return param_info.param.name; });

TEST(WaveNet, FastTanhModelMatchesTheReferenceWithFastTanh)
{
    const json file = nam::testing::random_wavenet(nam::testing::standard_wavenet_config(), 5, 0.3f);
    // Fast tanh is on only while the engine loads. The test expects the engine to keep fast tanh
    // after it is switched off again, since the engine is run later and compared with a fast-tanh
    // reference.
    activations::Activation::enable_fast_tanh();
    auto engine = get_dsp(file, DspLoadOptions{false});
    activations::Activation::disable_fast_tanh();
    engine->Reset(48000.0, 64);
    nam::testing::ReferenceWaveNet reference(file, true);
    const auto in = std::vector<std::vector<float>>{test_signal(1000)};
    std::vector<std::vector<float>> expected{std::vector<float>(1000)};
    auto in_copy = in;
    float* ip[] = {in_copy[0].data()};
    float* op[] = {expected[0].data()};
    reference.process(ip, op, 1000);
    EXPECT_LT(max_relative_difference(run_in_blocks(*engine, in, 64), expected), 2e-5);
}

TEST(WaveNet, TheLastWeightIsTheHeadScale)
{
    // The tiny model takes 24 weights.
    std::vector<float> weights = nam::testing::random_weights(24, 8, 0.5f);
    const auto in = std::vector<std::vector<float>>{test_signal(200)};
    const auto run = [&](const json& file) {
        auto model = get_dsp(file, DspLoadOptions{false});
        model->Reset(48000.0, 64);
        return run_in_blocks(*model, in, 64)[0];
    };
    json file = tiny_model(weights);
    const auto base = run(file);
    // head_scale in the config is expected to have no effect, because the scale is read from the
    // last weight.
    file["config"]["head_scale"] = 123.0;
    EXPECT_EQ(run(file), base);
    // Doubling the last weight must double every output sample exactly, within float rounding.
    weights.back() *= 2.0f;
    const auto doubled = run(tiny_model(weights));
    for (size_t t = 0; t < base.size(); ++t)
        ASSERT_FLOAT_EQ(doubled[t], 2.0f * base[t]);
}

TEST(WaveNet, PrewarmLengthFollowsReceptiveFields)
{
    json config = single(layer_array(1, 1, 2, {1, 2, 4}, 3, "Tanh", 1));
    // 1 + (3-1)*(1+2+4) = 15 for three layers with kernel size 3.
    EXPECT_EQ(get_dsp(nam::testing::random_wavenet(config, 1))->GetPrewarmSamples(), 15);
    config["layers"][0]["head"]["kernel_size"] = 4;
    // A head kernel of 4 adds 3 more samples: 15 + 3 = 18.
    EXPECT_EQ(get_dsp(nam::testing::random_wavenet(config, 1))->GetPrewarmSamples(), 18);
    config["head"] = {{"channels", 2}, {"out_channels", 1}, {"kernel_sizes", {3, 2}}, {"activation", "Tanh"}};
    // Post-head kernels 3 and 2 add 2 + 1 more: 18 + 3 = 21.
    EXPECT_EQ(get_dsp(nam::testing::random_wavenet(config, 1))->GetPrewarmSamples(), 21);
    config["condition_dsp"] = nam::testing::random_wavenet(tiny_config(), 3);
    // The expected value combines 21 with the conditioning model's contribution as 21 - 1 + 2.
    EXPECT_EQ(get_dsp(nam::testing::random_wavenet(config, 1))->GetPrewarmSamples(), 21 - 1 + 2);
    // Written in the same form as 15 above: 1 plus (kernel minus 1) times a sum of dilations.
    EXPECT_EQ(get_dsp(nam::testing::random_wavenet(nam::testing::standard_wavenet_config(), 1))->GetPrewarmSamples(),
              1 + 2 * (2 * 1023 - 1 + 1));
}

TEST(WaveNet, PrewarmEqualsFeedingThatMuchSilence)
{
    const json file = nam::testing::random_wavenet(single(layer_array(1, 1, 3, {1, 2, 4}, 3, "Tanh", 1)), 4, 0.5f);
    auto warmed = get_dsp(file);
    warmed->Reset(48000.0, 5);
    auto cold = get_dsp(file, DspLoadOptions{false});
    cold->Reset(48000.0, 5);
    // Rounds up to whole blocks of 5. A prewarm of 15, for example, gives (15+4)/5 = 3 blocks. The
    // cold model may therefore get more silence than the prewarm length, and the exact match that
    // follows still has to hold.
    const int blocks = (cold->GetPrewarmSamples() + 4) / 5;
    run_in_blocks(*cold, {std::vector<float>(static_cast<size_t>(blocks * 5), 0.0f)}, 5);
    const std::vector<std::vector<float>> in{test_signal(100)};
    const auto expected = run_in_blocks(*cold, in, 5);
    EXPECT_EQ(run_in_blocks(*warmed, in, 5), expected);
    auto never = get_dsp(file, DspLoadOptions{false});
    never->Reset(48000.0, 5);
    // A model never fed silence must differ, because with biases even silence changes its state.
    EXPECT_NE(run_in_blocks(*never, in, 5), expected) << "the biases make silence leave a trace";
}

TEST(WaveNet, ResetStartsFromSilenceAgain)
{
    auto model = get_dsp(nam::testing::random_wavenet(nam::testing::standard_wavenet_config(), 2), DspLoadOptions{false});
    const std::vector<std::vector<float>> in{test_signal(300)};
    model->Reset(48000.0, 32);
    const auto first = run_in_blocks(*model, in, 32);
    model->Reset(48000.0, 32);
    // A second Reset must clear all state, so the same input gives identical output.
    EXPECT_EQ(run_in_blocks(*model, in, 32), first);
}

TEST(WaveNet, BlocksLongerThanPreparedAreRunInPreparedPieces)
{
    const json file = nam::testing::random_wavenet(nam::testing::standard_wavenet_config(), 6);
    const std::vector<std::vector<float>> in{test_signal(300)};
    auto prepared = get_dsp(file, DspLoadOptions{false});
    prepared->Reset(48000.0, 64);
    const auto expected = run_in_blocks(*prepared, in, 64);
    auto overrun = get_dsp(file, DspLoadOptions{false});
    overrun->Reset(48000.0, 64);
    // 300-frame blocks on a model prepared for 64 must match the 64-frame run.
    EXPECT_LT(max_relative_difference(run_in_blocks(*overrun, in, 300), expected), 1e-6);
    auto unprepared = get_dsp(file, DspLoadOptions{false});
    // Without any Reset, the engine must still run the 300-frame blocks, within a slightly looser
    // tolerance.
    EXPECT_LT(max_relative_difference(run_in_blocks(*unprepared, in, 300), expected), 1e-5);
}

TEST(WaveNet, ConditionModelFollowsThePrewarmFlag)
{
    json config = single(layer_array(1, 1, 2, {1}, 2, "Tanh", 1));
    config["condition_dsp"] = nam::testing::random_wavenet(tiny_config(), 3);
    auto model = get_dsp(nam::testing::random_wavenet(config, 1), DspLoadOptions{false});
    // Loading with prewarm off is reflected in the flag even when a conditioning model is present,
    // and the setter turns it back on.
    EXPECT_FALSE(model->GetPrewarmOnReset());
    model->SetPrewarmOnReset(true);
    EXPECT_TRUE(model->GetPrewarmOnReset());
}
} // namespace
} // namespace nam::test
