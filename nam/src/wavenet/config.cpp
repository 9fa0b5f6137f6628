// Reading a "WaveNet" config object, and the parser registered for "WaveNet".
#include "a2_fast.h"
#include "builtin_parsers.h"
#include "model.h"
#include "slimmable.h"

#include <sstream>
#include <stdexcept>
#include <string>

namespace nam::wavenet
{
namespace
{
using activations::ActivationConfig;
using activations::ActivationType;
using nlohmann::json;

// Error messages share this prefix; for example, i = 2 gives "Layer array 2: ".
std::string array_prefix(size_t i)
{
    return "Layer array " + std::to_string(i) + ": ";
}

// A missing key or a literal false leaves the default-constructed params. For an object, active
// and shift default to true and groups defaults to 1, so an empty object {} turns FiLM on with a
// shift.
_FiLMParams read_film(const json& layer, const char* key)
{
    _FiLMParams film;
    const auto it = layer.find(key);
    if (it == layer.end() || (it->is_boolean() && !it->get<bool>()))
        return film;
    // Anything but an object (true, null, numbers, strings, arrays) is a type error.
    film.active = it->value("active", true);
    film.shift = it->value("shift", true);
    film.groups = it->value("groups", 1);
    return film;
}

// Holds two parallel vectors with one entry per layer, kept the same length so that index k
// describes layer k in both.
struct Gating
{
    std::vector<GatingMode> modes;
    std::vector<ActivationConfig> secondaries;
};

// Reads the gating mode in one of three forms. A "gating_mode" key wins over the legacy boolean
// "gated". The mode may be a per-layer array or a single string applied to every layer. A gated
// layer's secondary activation comes from "secondary_activation" (per-layer array or single
// value), or falls back to sigmoid.
Gating read_gating(const json& layer, size_t index, size_t layer_count)
{
    // Tanh only fills the secondary slot of layers whose mode is None, so both vectors stay
    // aligned.
    const ActivationConfig unused = ActivationConfig::simple(ActivationType::Tanh);
    const ActivationConfig sigmoid = ActivationConfig::simple(ActivationType::Sigmoid);
    Gating gating;
    const auto mode_it = layer.find("gating_mode");
    const auto secondary_it = layer.find("secondary_activation");
    const bool has_secondary = secondary_it != layer.end();
    // In the legacy path any "secondary_activation" is ignored: gated layers always get sigmoid.
    if (mode_it == layer.end())
    {
        const auto gated_it = layer.find("gated");
        // get<bool> throws if "gated" holds a non-boolean.
        const bool gated = gated_it != layer.end() && gated_it->get<bool>();
        gating.modes.assign(layer_count, gated ? GatingMode::Gated : GatingMode::None);
        gating.secondaries.assign(layer_count, gated ? sigmoid : unused);
        return gating;
    }
    if (mode_it->is_array())
    {
        // k counts the entries read so far, so entry k reads secondary index k - 1. A short
        // secondary array is caught at the first gated entry that overruns it. For example, the
        // third entry with only two secondaries throws "at least 3".
        size_t k = 0;
        for (const auto& entry : *mode_it)
        {
            ++k;
            const GatingMode mode = gating_mode_from_string(entry.get<std::string>());
            gating.modes.push_back(mode);
            if (mode == GatingMode::None)
                gating.secondaries.push_back(unused);
            else if (has_secondary && secondary_it->is_array())
            {
                if (secondary_it->size() < k)
                    throw std::runtime_error(array_prefix(index) + "secondary_activation array size must be at least " +
                                             std::to_string(k));
                gating.secondaries.push_back(ActivationConfig::from_json((*secondary_it)[k - 1]));
            }
            else if (has_secondary)
                gating.secondaries.push_back(ActivationConfig::from_json(*secondary_it));
            else
                gating.secondaries.push_back(sigmoid);
        }
        // Lengths are checked only after the loop. The secondary array must match the layer count
        // exactly, even though entries for None layers are never read.
        if (gating.modes.size() != layer_count)
            throw std::runtime_error(array_prefix(index) + "gating_mode array size (" +
                                     std::to_string(gating.modes.size()) + ") must match dilations size (" +
                                     std::to_string(layer_count) + ")");
        if (has_secondary && secondary_it->is_array() && secondary_it->size() != layer_count)
            throw std::runtime_error(array_prefix(index) + "secondary_activation array size (" +
                                     std::to_string(secondary_it->size()) + ") must match dilations size (" +
                                     std::to_string(layer_count) + ")");
        return gating;
    }
    // A single string gives every layer the same mode, and then a single secondary, or sigmoid,
    // for all of them.
    const GatingMode mode = gating_mode_from_string(mode_it->get<std::string>());
    gating.modes.assign(layer_count, mode);
    if (mode == GatingMode::None)
        gating.secondaries.assign(layer_count, unused);
    else
        gating.secondaries.assign(layer_count, has_secondary ? ActivationConfig::from_json(*secondary_it) : sigmoid);
    return gating;
}

// Turns one JSON layer-array object into LayerArrayParams. Optional keys get defaults, required
// ones throw when absent, and every per-layer list is sized or checked against the number of
// dilations.
LayerArrayParams read_layer_array(const json& element, size_t i)
{
    json layer = element; // missing required keys read as null through operator[]
    const int groups_input = layer.value("groups_input", 1);
    const int groups_input_mixin = layer.value("groups_input_mixin", 1);
    // A missing "channels" reads as null here, and get<int> on null throws a type error.
    const int channels = layer["channels"].get<int>();
    // bottleneck defaults to channels; for example, channels 16 with no "bottleneck" key gives
    // bottleneck 16.
    const int bottleneck = layer.value("bottleneck", channels);

    Layer1x1Params layer1x1;
    // If "layer1x1" is present, both "active" and "groups" are required; otherwise the defaults
    // stay.
    if (layer.contains("layer1x1"))
    {
        layer1x1.active = layer["layer1x1"].at("active").get<bool>();
        layer1x1.groups = layer["layer1x1"].at("groups").get<int>();
    }
    const int input_size = layer["input_size"].get<int>();
    const int condition_size = layer["condition_size"].get<int>();

    int head_size = 0;
    int head_kernel_size = 1;
    bool head_bias = false;
    // A null "head" counts as absent and selects the legacy keys, which imply kernel size 1.
    if (!layer.contains("head") || layer["head"].is_null())
    {
        if (!layer.contains("head_size"))
            throw std::runtime_error("Layer array " + std::to_string(i) +
                                     ": expected 'head' object with out_channels, kernel_size, and bias, or legacy "
                                     "'head_size' and 'head_bias'");
        head_size = layer["head_size"].get<int>();
        head_bias = layer.at("head_bias").get<bool>();
        head_kernel_size = 1;
    }
    else
    {
        const json& head = layer["head"];
        if (!head.is_object())
            throw std::runtime_error(array_prefix(i) + "'head' must be a JSON object");
        head_size = head.at("out_channels").get<int>();
        head_kernel_size = head.at("kernel_size").get<int>();
        head_bias = head.at("bias").get<bool>();
        if (head_kernel_size < 1)
            throw std::runtime_error(array_prefix(i) + "head.kernel_size must be >= 1");
    }

    // The dilations list fixes the layer count. kernel_sizes, activation, gating_mode and
    // secondary_activation arrays must all have this length.
    const size_t layer_count = layer["dilations"].size();

    std::vector<int> kernel_sizes;
    const bool has_size = layer.contains("kernel_size");
    const bool has_sizes = layer.contains("kernel_sizes");
    // Exactly one of the two kernel keys is allowed; both or neither throws.
    if (has_size && has_sizes)
        throw std::runtime_error(array_prefix(i) + "only one of kernel_size (int) or kernel_sizes (array) may be provided");
    if (!has_size && !has_sizes)
        throw std::runtime_error(array_prefix(i) + "either kernel_size (int) or kernel_sizes (array) must be provided");
    // A single int is copied to every layer; for example, kernel_size 3 with 10 dilations gives
    // ten 3s.
    if (has_size)
        kernel_sizes.assign(layer_count, layer["kernel_size"].get<int>());
    else
    {
        const json& sizes = layer["kernel_sizes"];
        if (!sizes.is_array())
            throw std::runtime_error(array_prefix(i) + "kernel_sizes must be an array");
        for (const auto& size : sizes)
            kernel_sizes.push_back(size.get<int>());
        if (kernel_sizes.size() != layer_count)
            throw std::runtime_error(array_prefix(i) + "kernel_sizes array size (" + std::to_string(kernel_sizes.size()) +
                                     ") must match dilations size (" + std::to_string(layer_count) + ")");
    }

    std::vector<ActivationConfig> activations;
    const json& activation = layer["activation"];
    // An array gives one activation per layer. A single value is parsed once and copied to every
    // layer.
    if (activation.is_array())
    {
        for (const auto& entry : activation)
            activations.push_back(ActivationConfig::from_json(entry));
        if (activations.size() != layer_count)
            throw std::runtime_error(array_prefix(i) + "activation array size (" + std::to_string(activations.size()) +
                                     ") must match dilations size (" + std::to_string(layer_count) + ")");
    }
    else
        activations.assign(layer_count, ActivationConfig::from_json(activation));

    Gating gating = read_gating(layer, i, layer_count);

    // out_channels defaults to channels even when head1x1 is absent. If "head1x1" is present, all
    // three of its keys are required.
    Head1x1Params head1x1;
    head1x1.out_channels = channels;
    if (layer.contains("head1x1"))
    {
        head1x1.active = layer["head1x1"].at("active").get<bool>();
        head1x1.out_channels = layer["head1x1"].at("out_channels").get<int>();
        head1x1.groups = layer["head1x1"].at("groups").get<int>();
    }

    // The eight FiLM sites are read independently; none depends on another.
    const _FiLMParams conv_pre_film = read_film(layer, "conv_pre_film");
    const _FiLMParams conv_post_film = read_film(layer, "conv_post_film");
    const _FiLMParams input_mixin_pre_film = read_film(layer, "input_mixin_pre_film");
    const _FiLMParams input_mixin_post_film = read_film(layer, "input_mixin_post_film");
    const _FiLMParams activation_pre_film = read_film(layer, "activation_pre_film");
    const _FiLMParams activation_post_film = read_film(layer, "activation_post_film");
    const _FiLMParams layer1x1_post_film = read_film(layer, "layer1x1_post_film");
    const _FiLMParams head1x1_post_film = read_film(layer, "head1x1_post_film");
    // This is the only cross-check between FiLM and the 1x1 settings: a post-1x1 FiLM needs an
    // active layer1x1.
    if (layer1x1_post_film.active && !layer1x1.active)
        throw std::runtime_error(array_prefix(i) + "layer1x1_post_film cannot be active when layer1x1.active is false");

    std::vector<int> dilations = layer["dilations"].get<std::vector<int>>();
    // The arguments are positional and must follow the LayerArrayParams constructor's order.
    return LayerArrayParams(input_size, condition_size, head_size, head_kernel_size, channels, bottleneck,
                            std::move(kernel_sizes), std::move(dilations), std::move(activations),
                            std::move(gating.modes), head_bias, groups_input, groups_input_mixin, layer1x1, head1x1,
                            std::move(gating.secondaries), conv_pre_film, conv_post_film, input_mixin_pre_film,
                            input_mixin_post_film, activation_pre_film, activation_post_film, layer1x1_post_film,
                            head1x1_post_film);
}

// Formats with the stream's default precision of 6 significant digits, so 48000 prints "48000" and
// 44100.25 prints "44100.2".
std::string stream_number(double value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}
} // namespace

// Builds a WaveNetConfig. The optional condition DSP is loaded first, then each layer array in
// order, then the optional post head. Any missing required key or size mismatch throws.
std::unique_ptr<WaveNetConfig> parse_config_json(const nlohmann::json& config, double expected_sample_rate)
{
    auto result = std::make_unique<WaveNetConfig>();
    const auto condition_it = config.find("condition_dsp");
    if (condition_it != config.end() && !condition_it->is_null())
    {
        result->condition_dsp = get_dsp(*condition_it, DspLoadOptions{});
        const double condition_rate = result->condition_dsp->GetExpectedSampleRate();
        // The rates must be exactly equal, with no tolerance; for example, 44100 against 48000
        // throws.
        if (!(condition_rate == expected_sample_rate))
            throw std::runtime_error("Condition DSP expected sample rate (" + stream_number(condition_rate) +
                                     ") doesn't match WaveNet expected sample rate (" +
                                     stream_number(expected_sample_rate) + "!\n");
    }
    // at throws if "layers" is missing.
    const json& layers = config.at("layers");
    if (!layers.is_array())
        throw std::runtime_error("WaveNet config: 'layers' must be an array");
    // Each array is parsed with its index, so error messages name the failing array.
    for (size_t i = 0; i < layers.size(); ++i)
        result->layer_array_params.push_back(read_layer_array(layers[i], i));

    const auto head_it = config.find("head");
    // A present, non-null "head" enables the post head.
    result->with_head = head_it != config.end() && !head_it->is_null();
    // "head_scale" is required even when there is no head.
    result->head_scale = config.at("head_scale").get<float>();
    result->in_channels = config.value("in_channels", 1);
    // The empty check runs after the loop, so an empty "layers" array gets here and throws.
    if (result->layer_array_params.empty())
        throw std::runtime_error("WaveNet config requires at least one layer array");
    if (result->with_head)
    {
        const json& head = *head_it;
        // The head's input width always comes from the last layer array's head_size.
        // head.in_channels is optional and only checked against it.
        const int last_head_size = result->layer_array_params.back().head_size;
        const auto in_it = head.find("in_channels");
        if (in_it != head.end() && !in_it->is_null() && in_it->get<int>() != last_head_size)
            throw std::runtime_error("WaveNet config: head.in_channels (" + std::to_string(in_it->get<int>()) +
                                     ") must equal last layer's head_size (" + std::to_string(last_head_size) + ")");
        HeadParams& params = result->head_params.emplace();
        params.in_channels = last_head_size;
        params.channels = head.at("channels").get<int>();
        params.out_channels = head.at("out_channels").get<int>();
        params.kernel_sizes = head.at("kernel_sizes").get<std::vector<int>>();
        params.activation = activations::ActivationConfig::from_json(head.at("activation"));
        // kernel_sizes is validated after the params are filled, so an empty list still throws
        // before the config is returned.
        if (params.kernel_sizes.empty())
            throw std::runtime_error("WaveNet config: head.kernel_sizes must be non-empty");
    }
    return result;
}

// Picks a parser in a fixed order. First comes the slimmable config, then the A2 fast path, then
// the general WaveNet. Non-object layers and layers without a non-empty slimmable method are
// skipped in the scan. The first layer with a method decides, and an unsupported method throws
// instead of falling back.
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double expected_sample_rate)
{
    const auto layers = config.find("layers");
    if (layers != config.end() && layers->is_array())
    {
        for (const auto& layer : *layers)
        {
            if (!layer.is_object())
                continue;
            const auto slimmable = layer.find("slimmable");
            if (slimmable == layer.end() || !slimmable->is_object())
                continue;
            const std::string method = slimmable->value("method", std::string());
            if (method.empty())
                continue;
            if (method != "slice_channels_uniform")
                throw std::runtime_error("SlimmableWavenet: unsupported slimmable method '" + method + "'");
            return slimmable_wavenet::create_config(config, expected_sample_rate);
        }
    }
    // channels is passed as nullptr, so this call is only a shape test; the fast config reads its
    // own channel count.
    if (a2_fast::is_a2_shape(config, nullptr))
        return a2_fast::create_a2_fast_config(config, expected_sample_rate);
    return parse_config_json(config, expected_sample_rate);
}

// This is a namespace-scope object, so it is constructed during static initialization, before main
// runs.
ConfigParserHelper parser_registration("WaveNet", create_config);
} // namespace nam::wavenet
