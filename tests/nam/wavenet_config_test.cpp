/*
 * Tests how WaveNet configs are parsed and which ones the loader rejects. Every rejection case
 * starts from one small valid config, applies its own edit, wraps the result in a model file and
 * compares the load error with an exact message, or with any message when the JSON library throws
 * first. The unedited config must load cleanly before the edit, so each error can be put down to
 * the edit alone. Two further tests call parse_config_json directly to check how gating settings,
 * defaults and legacy forms turn into layer-array parameters.
 */
#include "reference_wavenet.h"
#include "wavenet/model.h"
#include "test_support.h"
#include "tiny_models.h"

#include <gtest/gtest.h>

namespace nam::test
{
namespace
{
using nlohmann::json;

// One layer array with three layers (dilations 1, 2 and 4) and a per-array "head" object. Several
// expected messages below quote its values: channels 2, input_size 1, head_size 1 and a model
// in_channels of 1.
json base_config()
{
    json array = nam::testing::layer_array(1, 1, 2, {1, 2, 4}, 3, "Tanh", 1);
    return {{"layers", {array}}, {"head_scale", 1.0}};
}

// Returns a reference, so the case edits change the config in place rather than a copy.
json& layer0(json& config)
{
    return config["layers"][0];
}

// A valid post-stack head. in_channels is left out so that the parser fills it from the last
// array's head_size; DefaultsAndLegacyForms checks that it becomes 1.
json post_head()
{
    return {{"channels", 2}, {"out_channels", 1}, {"kernel_sizes", {1}}, {"activation", "Tanh"}};
}

// A model for the config with exactly the weights it needs (or none when they
// cannot even be counted).
json model_for(const json& config)
{
    // Stays empty when the counter throws, so a config too broken to size still reaches the
    // loader, and the loader's error is the one the case checks.
    std::vector<float> weights;
    try
    {
        // The reference counts the weights this config needs, so the valid base config loads with
        // nothing missing or left over.
        weights = nam::testing::random_weights(nam::testing::ReferenceWaveNet::count_weights(config), 1, 0.3f);
    }
    catch (const std::exception&)
    {
    }
    return nam::testing::make_model("WaveNet", config, weights);
}

// One rejection case: a name for the test, an edit to apply to the base config, and the expected
// load error.
struct ConfigCase
{
    std::string name;
    std::function<void(json&)> edit;
    std::string message; // empty: any exception (the JSON library's own)
};

// Lets gtest print a parameter by its case name instead of dumping its bytes.
void PrintTo(const ConfigCase& c, std::ostream* os)
{
    *os << c.name;
}

class WaveNetConfigError : public ::testing::TestWithParam<ConfigCase>
{
};

TEST_P(WaveNetConfigError, IsRejectedWithItsMessage)
{
    json config = base_config();
    // The base config has to load without error first. Otherwise an error after the edit could
    // come from the base itself.
    ASSERT_EQ(load_error(model_for(config)), "");
    GetParam().edit(config);
    // A fresh model is built for the edited config, so the weight count follows the edit or falls
    // back to empty.
    const std::string error = load_error(model_for(config));
    if (GetParam().message.empty())
        EXPECT_NE(error, "");
    else
        EXPECT_EQ(error, GetParam().message);
}

// A conditioning model built from tiny_config, with head_size set to the number of channels it
// should output, at the given sample rate.
json tiny_condition(double rate, int out_channels = 1)
{
    json config = tiny_config();
    config["layers"][0]["head_size"] = out_channels;
    return nam::testing::random_wavenet(config, 2, 0.3f, rate);
}

// The last lambda names each instance after its case, so every name must be unique and a valid
// test identifier.
INSTANTIATE_TEST_SUITE_P(
    Configs, WaveNetConfigError,
    ::testing::Values(
        ConfigCase{"LayersMissing", [](json& c) { c.erase("layers"); }, ""},
        ConfigCase{"HeadScaleMissing", [](json& c) { c.erase("head_scale"); }, ""},
        ConfigCase{"NoLayerArrays", [](json& c) { c["layers"] = json::array(); },
                   "WaveNet config requires at least one layer array"},
        ConfigCase{"NeitherHeadForm", [](json& c) { layer0(c).erase("head"); },
                   "Layer array 0: expected 'head' object with out_channels, kernel_size, and bias, or legacy "
                   "'head_size' and 'head_bias'"},
        ConfigCase{"HeadNotAnObject", [](json& c) { layer0(c)["head"] = 3; }, "Layer array 0: 'head' must be a JSON object"},
        ConfigCase{"HeadKernelZero", [](json& c) { layer0(c)["head"]["kernel_size"] = 0; },
                   "Layer array 0: head.kernel_size must be >= 1"},
        ConfigCase{"HeadWithoutBias", [](json& c) { layer0(c)["head"].erase("bias"); }, ""},
        ConfigCase{"LegacyHeadWithoutBias",
                   [](json& c) {
                       // Removing the head object and setting only head_size leaves the legacy
                       // form without head_bias, which must fail.
                       layer0(c).erase("head");
                       layer0(c)["head_size"] = 1;
                   },
                   ""},
        ConfigCase{"BothKernelForms", [](json& c) { layer0(c)["kernel_sizes"] = {3, 3, 3}; },
                   "Layer array 0: only one of kernel_size (int) or kernel_sizes (array) may be provided"},
        ConfigCase{"NoKernelForm", [](json& c) { layer0(c).erase("kernel_size"); },
                   "Layer array 0: either kernel_size (int) or kernel_sizes (array) must be provided"},
        ConfigCase{"KernelSizesNotAnArray",
                   [](json& c) {
                       // kernel_size has to be removed first; otherwise the case would hit the
                       // both-forms error instead.
                       layer0(c).erase("kernel_size");
                       layer0(c)["kernel_sizes"] = 3;
                   },
                   "Layer array 0: kernel_sizes must be an array"},
        ConfigCase{"KernelSizesTooShort",
                   [](json& c) {
                       // Two kernel sizes for three dilations: the message quotes 2 against 3.
                       layer0(c).erase("kernel_size");
                       layer0(c)["kernel_sizes"] = {3, 3};
                   },
                   "Layer array 0: kernel_sizes array size (2) must match dilations size (3)"},
        ConfigCase{"KernelSizesNotNumbers",
                   [](json& c) {
                       // A string among the numbers makes the JSON library throw while converting,
                       // so no exact message is expected.
                       layer0(c).erase("kernel_size");
                       layer0(c)["kernel_sizes"] = {3, "3", 3};
                   },
                   ""},
        ConfigCase{"ActivationArrayTooShort", [](json& c) { layer0(c)["activation"] = {"Tanh", "ReLU"}; },
                   "Layer array 0: activation array size (2) must match dilations size (3)"},
        ConfigCase{"ActivationMissing", [](json& c) { layer0(c).erase("activation"); },
                   "Invalid activation config: expected string or object"},
        ConfigCase{"ActivationUnknown", [](json& c) { layer0(c)["activation"] = "Swish"; },
                   "Unknown activation type: Swish"},
        ConfigCase{"GatingModeUnknown", [](json& c) { layer0(c)["gating_mode"] = "sometimes"; },
                   "Invalid gating_mode: sometimes"},
        ConfigCase{"GatingModeArrayTooShort", [](json& c) { layer0(c)["gating_mode"] = {"none", "gated"}; },
                   "Layer array 0: gating_mode array size (2) must match dilations size (3)"},
        ConfigCase{"GatingModeArrayNotStrings", [](json& c) { layer0(c)["gating_mode"] = {"none", 1, "none"}; }, ""},
        ConfigCase{"SecondaryArrayTooShort",
                   [](json& c) {
                       // Three gated layers need a secondary activation each. A one-entry array
                       // falls below the minimum the message names.
                       layer0(c)["gating_mode"] = {"gated", "gated", "gated"};
                       layer0(c)["secondary_activation"] = {"Tanh"};
                   },
                   "Layer array 0: secondary_activation array size must be at least 2"},
        ConfigCase{"SecondaryArrayTooLong",
                   [](json& c) {
                       // Only the third layer is gated, yet four secondaries are given for three
                       // dilations, so the length check against the dilations fires.
                       layer0(c)["gating_mode"] = {"none", "none", "gated"};
                       layer0(c)["secondary_activation"] = {"Tanh", "Tanh", "Tanh", "Tanh"};
                   },
                   "Layer array 0: secondary_activation array size (4) must match dilations size (3)"},
        ConfigCase{"Layer1x1PostFilmWithoutLayer1x1",
                   [](json& c) {
                       // layer1x1 is switched off and a post-layer1x1 FiLM is requested anyway; an
                       // empty object counts as an active FiLM.
                       layer0(c)["layer1x1"] = {{"active", false}, {"groups", 1}};
                       layer0(c)["layer1x1_post_film"] = json::object();
                   },
                   "Layer array 0: layer1x1_post_film cannot be active when layer1x1.active is false"},
        ConfigCase{"Layer1x1WithoutGroups", [](json& c) { layer0(c)["layer1x1"] = {{"active", true}}; }, ""},
        ConfigCase{"Head1x1WithoutOutChannels", [](json& c) { layer0(c)["head1x1"] = {{"active", true}, {"groups", 1}}; },
                   ""},
        ConfigCase{"FilmTrue", [](json& c) { layer0(c)["conv_pre_film"] = true; }, ""},
        ConfigCase{"FilmNull", [](json& c) { layer0(c)["activation_post_film"] = nullptr; }, ""},
        ConfigCase{"FilmNumber", [](json& c) { layer0(c)["head1x1_post_film"] = 1; }, ""},
        ConfigCase{"ChannelsMissing", [](json& c) { layer0(c).erase("channels"); }, ""},
        ConfigCase{"InputSizeNotANumber", [](json& c) { layer0(c)["input_size"] = "1"; }, ""},
        ConfigCase{"DilationsNotAnArray", [](json& c) { layer0(c)["dilations"] = "1,2"; }, ""},
        ConfigCase{"EmptyDilations", [](json& c) { layer0(c)["dilations"] = json::array(); },
                   "LayerArrayParams: kernel_sizes must not be empty"},
        ConfigCase{"BottleneckWithoutLayer1x1",
                   [](json& c) {
                       // With layer1x1 off, the bottleneck output cannot be mapped back to the
                       // residual width, so bottleneck 1 must equal channels 2.
                       layer0(c)["layer1x1"] = {{"active", false}, {"groups", 1}};
                       layer0(c)["bottleneck"] = 1;
                   },
                   "When layer1x1.active is false, bottleneck (1) must equal channels (2)"},
        ConfigCase{"Head1x1PostFilmWithoutHead1x1", [](json& c) { layer0(c)["head1x1_post_film"] = json::object(); },
                   "Do not use post-head 1x1 FiLM if there is no head 1x1"},
        ConfigCase{"GroupsNotDividing", [](json& c) { layer0(c)["groups_input"] = 3; },
                   "in_channels (2) must be divisible by numGroups (3)"},
        ConfigCase{"PostHeadInChannelsMismatch",
                   [](json& c) {
                       // The post head is given an input width of 5, while the last array's
                       // head_size is 1.
                       c["head"] = post_head();
                       c["head"]["in_channels"] = 5;
                   },
                   "WaveNet config: head.in_channels (5) must equal last layer's head_size (1)"},
        ConfigCase{"PostHeadEmptyKernels",
                   [](json& c) {
                       // An empty kernel list leaves the post head with no layers.
                       c["head"] = post_head();
                       c["head"]["kernel_sizes"] = json::array();
                   },
                   "WaveNet config: head.kernel_sizes must be non-empty"},
        ConfigCase{"PostHeadKernelZero",
                   [](json& c) {
                       // Only the second kernel is zero, so each entry is checked, not just the
                       // first.
                       c["head"] = post_head();
                       c["head"]["kernel_sizes"] = {2, 0};
                   },
                   "WaveNet Head: kernel_sizes entries must be >= 1"},
        ConfigCase{"PostHeadWithoutChannels",
                   [](json& c) {
                       // The post head has no channels key, so the JSON lookup throws before any
                       // size check.
                       c["head"] = post_head();
                       c["head"].erase("channels");
                   },
                   ""},
        ConfigCase{"PostHeadUnknownActivation",
                   [](json& c) {
                       // Unknown activation names in the post head give the same message as in a
                       // layer array.
                       c["head"] = post_head();
                       c["head"]["activation"] = "Cosine";
                   },
                   "Unknown activation type: Cosine"},
        ConfigCase{"ArrayChannelsDifferFromPrecedingHead",
                   [](json& c) { c["layers"].push_back(nam::testing::layer_array(2, 1, 3, {1}, 2, "Tanh", 1)); },
                   "channels of layer 1 (3) doesn't match head_size of preceding layer (1!\n"},
        ConfigCase{"ConditionModelAtAnotherRate", [](json& c) { c["condition_dsp"] = tiny_condition(44100.0); },
                   "Condition DSP expected sample rate (44100) doesn't match WaveNet expected sample rate (48000!\n"},
        ConfigCase{"ConditionModelWithoutRate", [](json& c) {
                       // A conditioning model at the right rate, then its sample_rate key is
                       // removed. The message shows the missing rate reported as -1, which does
                       // not match 48000.
                       c["condition_dsp"] = tiny_condition(48000.0);
                       c["condition_dsp"].erase("sample_rate");
                   },
                   "Condition DSP expected sample rate (-1) doesn't match WaveNet expected sample rate (48000!\n"},
        ConfigCase{"ConditionSizeDiffersFromConditionModel",
                   [](json& c) {
                       // The conditioning model outputs 1 channel while the layer expects a
                       // condition of 2.
                       c["condition_dsp"] = tiny_condition(48000.0, 1);
                       layer0(c)["condition_size"] = 2;
                   },
                   "condition_size of layer 0 (2) doesn't match output channels of condition DSP (1!\n"},
        ConfigCase{"InputChannelsDifferFromConditionModel",
                   [](json& c) {
                       // The conditioning model outputs 2 channels, and in_channels, input_size
                       // and condition_size are all set to 2 to agree with that. The only mismatch
                       // left is the conditioning model's own single input channel.
                       c["condition_dsp"] = tiny_condition(48000.0, 2);
                       c["in_channels"] = 2;
                       layer0(c)["input_size"] = 2;
                       layer0(c)["condition_size"] = 2;
                   },
                   "input channels of WaveNet (2) don't match input channels of condition DSP (1!\n"},
        ConfigCase{"InputSizeDiffersFromInChannels", [](json& c) { layer0(c)["input_size"] = 2; },
                   "WaveNet layer array 0: input_size (2) must be 1 (the model's in_channels)"},
        ConfigCase{"ConditionSizeWithoutConditionModel", [](json& c) { layer0(c)["condition_size"] = 3; },
                   "WaveNet layer array 0: condition_size (3) must equal the model's in_channels (1)"},
        ConfigCase{"NegativeDilation", [](json& c) { layer0(c)["dilations"] = {1, -2, 4}; },
                   "WaveNet layer array 0: sizes, kernel sizes and dilations must be positive"},
        ConfigCase{"ZeroChannels", [](json& c) { layer0(c)["channels"] = 0; },
                   "WaveNet layer array 0: sizes, kernel sizes and dilations must be positive"},
        ConfigCase{"ZeroKernelSize", [](json& c) { layer0(c)["kernel_size"] = 0; },
                   "WaveNet layer array 0: sizes, kernel sizes and dilations must be positive"},
        ConfigCase{"NegativeGroups", [](json& c) { layer0(c)["groups_input"] = -2; },
                   "in_channels (2) must be divisible by numGroups (-2)"},
        ConfigCase{"NextArrayInputSizeDiffers",
                   [](json& c) { c["layers"].push_back(nam::testing::layer_array(3, 1, 1, {1}, 2, "Tanh", 1)); },
                   "WaveNet layer array 1: input_size (3) must be 2 (the preceding array's channels)"},
        ConfigCase{"NextArrayHeadTakesOtherWidth",
                   [](json& c) {
                       // The second array's input_size 2 matches the first array's channels, but
                       // bottleneck 2 makes its head take 2 channels while the head before it
                       // gives only 1.
                       json next = nam::testing::layer_array(2, 1, 1, {1}, 2, "Tanh", 1);
                       next["bottleneck"] = 2;
                       c["layers"].push_back(next);
                   },
                   "WaveNet layer array 1: its head takes 2 channels but the preceding array's head_size is 1"},
        ConfigCase{"PostHeadZeroChannels",
                   [](json& c) {
                       // Zero post-head channels are rejected by the head's own positivity check.
                       c["head"] = post_head();
                       c["head"]["channels"] = 0;
                   },
                   "WaveNet Head: channel counts must be positive"},
        ConfigCase{"ConditionModelOfUnsupportedVersion",
                   [](json& c) {
                       // The conditioning model is checked for version like a top-level model
                       // file, so an unsupported version fails the whole load.
                       c["condition_dsp"] = tiny_condition(48000.0);
                       c["condition_dsp"]["version"] = "0.4.0";
                   },
                   "Model config is an unsupported version 0.4.0."}),
    [](const ::testing::TestParamInfo<ConfigCase>& param_info) { return param_info.param.name; });

// Checks how the gating forms become one gating mode and one secondary activation per layer.
TEST(WaveNetConfig, GatingFormsGiveTheDocumentedModes)
{
    using activations::ActivationType;
    // Shrinks the array to two layers, applies the edit to that array alone, and returns the
    // parsed parameters of array 0.
    const auto parse = [](const std::function<void(json&)>& edit) {
        json config = base_config();
        layer0(config)["dilations"] = {1, 2};
        edit(layer0(config));
        return wavenet::parse_config_json(config, 48000.0)->layer_array_params.at(0);
    };
    // A single gating string applies to every layer. With no secondary given, each gated layer
    // uses Sigmoid, as checked on layer 1.
    auto gated = parse([](json& l) { l["gating_mode"] = "gated"; });
    EXPECT_EQ(gated.gating_modes, (std::vector<wavenet::GatingMode>(2, wavenet::GatingMode::Gated)));
    EXPECT_EQ(gated.secondary_activation_configs[1].type, ActivationType::Sigmoid);

    // An explicit secondary string replaces the Sigmoid default.
    auto tanh_gate = parse([](json& l) {
        l["gating_mode"] = "gated";
        l["secondary_activation"] = "Tanh";
    });
    EXPECT_EQ(tanh_gate.secondary_activation_configs[0].type, ActivationType::Tanh);

    // An array of gating modes is taken per layer. A gated layer without a secondary still gets
    // Sigmoid.
    auto mixed = parse([](json& l) { l["gating_mode"] = {"none", "gated"}; });
    EXPECT_EQ(mixed.gating_modes[0], wavenet::GatingMode::None);
    EXPECT_EQ(mixed.gating_modes[1], wavenet::GatingMode::Gated);
    EXPECT_EQ(mixed.secondary_activation_configs[1].type, ActivationType::Sigmoid);

    // The legacy boolean form gates every layer but keeps Sigmoid, ignoring the given Tanh
    // secondary.
    auto legacy = parse([](json& l) {
        l["gated"] = true;
        l["secondary_activation"] = "Tanh";
    });
    EXPECT_EQ(legacy.gating_modes[0], wavenet::GatingMode::Gated);
    EXPECT_EQ(legacy.secondary_activation_configs[0].type, ActivationType::Sigmoid);

    // "blended" is a third mode, distinct from gated.
    auto blended = parse([](json& l) { l["gating_mode"] = "blended"; });
    EXPECT_EQ(blended.gating_modes[1], wavenet::GatingMode::Blended);
}

// Eight layers with a single kernel_size, a legacy head, and the three FiLM spellings, checked
// against the defaults the parser fills in.
TEST(WaveNetConfig, DefaultsAndLegacyForms)
{
    json config = base_config();
    layer0(config)["dilations"] = {1, 2, 4, 8, 16, 32, 64, 128};
    layer0(config).erase("head");
    layer0(config)["head_size"] = 1;
    layer0(config)["head_bias"] = false;
    // An empty FiLM object turns the FiLM on, with shift on by default. false turns it off, and an
    // object with shift false turns it on without shift.
    layer0(config)["conv_pre_film"] = json::object();
    layer0(config)["conv_post_film"] = false;
    layer0(config)["input_mixin_pre_film"] = {{"shift", false}, {"groups", 1}};
    const auto parsed = wavenet::parse_config_json(config, 48000.0);
    const auto& a = parsed->layer_array_params.at(0);
    // The single kernel_size 3 is repeated for all eight dilations.
    EXPECT_EQ(a.kernel_sizes, std::vector<int>(8, 3));
    // An unset bottleneck defaults to the channel count, 2.
    EXPECT_EQ(a.bottleneck, 2);
    EXPECT_EQ(a.head_kernel_size, 1);
    EXPECT_FALSE(a.head_bias);
    EXPECT_TRUE(a.layer1x1.active);
    EXPECT_FALSE(a.head1x1.active);
    // head1x1 stays inactive, but its out_channels still defaults to the channel count.
    EXPECT_EQ(a.head1x1.out_channels, 2);
    EXPECT_TRUE(a.conv_pre_film.active);
    EXPECT_TRUE(a.conv_pre_film.shift);
    EXPECT_FALSE(a.conv_post_film.active);
    EXPECT_TRUE(a.input_mixin_pre_film.active);
    EXPECT_FALSE(a.input_mixin_pre_film.shift);
    EXPECT_EQ(parsed->in_channels, 1);
    EXPECT_FALSE(parsed->with_head);

    // A null head is treated like an absent one.
    config["head"] = nullptr;
    EXPECT_FALSE(wavenet::parse_config_json(config, 48000.0)->with_head);
    config["head"] = post_head();
    const auto with_head = wavenet::parse_config_json(config, 48000.0);
    ASSERT_TRUE(with_head->with_head);
    EXPECT_EQ(with_head->head_params->in_channels, 1);
}
} // namespace
} // namespace nam::test
