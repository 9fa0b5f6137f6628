/*
 * Builds .nam model objects as JSON in file layout and writes them to disk. random_weights
 * supplies a deterministic weight list, and make_model wraps a config and such a list into the
 * top-level object. The random_* helpers size the list in one of two ways: WaveNet sizes come from
 * ReferenceWaveNet::count_weights, which builds the network and counts the weights it reads, while
 * LSTM and Linear sizes come from arithmetic on the config. The config builders only return JSON
 * and consume no weights; write_model serializes any of the results.
 */
#include "model_generator.h"

#include "reference_wavenet.h"

#include <fstream>
#include <stdexcept>

namespace nam::testing
{
std::vector<float> random_weights(std::size_t count, std::uint32_t seed, float scale)
{
    // xorshift32: small, and identical everywhere (std distributions are not).
    std::uint32_t state = seed == 0 ? 0x9E3779B9u : seed;
    std::vector<float> weights(count);
    for (auto& w : weights)
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // The top 24 bits of the state become unit, so w lies in [-scale, scale). Example: state
        // >> 8 = 8388608 gives unit 0.5 and w = 0.
        const float unit = static_cast<float>(state >> 8) * (1.0f / 16777216.0f); // [0, 1)
        w = (2.0f * unit - 1.0f) * scale;
    }
    return weights;
}

// A nullopt sample_rate and a null metadata leave those keys out entirely rather than writing
// null. weights is taken by value and moved into the JSON array.
nlohmann::json make_model(const std::string& architecture, const nlohmann::json& config, std::vector<float> weights,
                          std::optional<double> sample_rate, const nlohmann::json& metadata, const std::string& version)
{
    nlohmann::json model = {{"version", version}, {"architecture", architecture}, {"config", config}};
    model["weights"] = std::move(weights);
    if (sample_rate)
        model["sample_rate"] = *sample_rate;
    if (!metadata.is_null())
        model["metadata"] = metadata;
    return model;
}

nlohmann::json random_wavenet(const nlohmann::json& config, std::uint32_t seed, float scale,
                              std::optional<double> sample_rate)
{
    // The count comes from the same construction walk that ReferenceWaveNet uses to load weights,
    // so the list has exactly the length the loader consumes; any other length would make
    // ReferenceWaveNet throw.
    const std::size_t count = ReferenceWaveNet::count_weights(config);
    return make_model("WaveNet", config, random_weights(count, seed, scale), sample_rate);
}

nlohmann::json layer_array(int input_size, int condition_size, int channels, std::vector<int> dilations,
                           int kernel_size, const nlohmann::json& activation, int head_size, bool head_bias)
{
    return {{"input_size", input_size},
            {"condition_size", condition_size},
            {"channels", channels},
            {"dilations", dilations},
            {"kernel_size", kernel_size},
            {"activation", activation},
            {"head", {{"out_channels", head_size}, {"kernel_size", 1}, {"bias", head_bias}}}};
}

nlohmann::json standard_wavenet_config()
{
    const std::vector<int> dilations{1, 2, 4, 8, 16, 32, 64, 128, 256, 512};
    nlohmann::json first = layer_array(1, 1, 16, dilations, 3, "Tanh", 8, false);
    // The second array's input_size 16 equals the first array's 16 channels, and its 8 channels
    // equal the first head's 8 outputs. ReferenceWaveNet feeds the previous array's stream and
    // head output into the next array, so both sizes must match.
    nlohmann::json second = layer_array(16, 1, 8, dilations, 3, "Tanh", 1, true);
    return {{"layers", {first, second}}, {"head_scale", 0.02}};
}

nlohmann::json a2_wavenet_config(int channels)
{
    // Each of the 23 layers takes one entry from kernel_sizes, dilations and the activation list,
    // so these lists must stay the same length.
    const std::vector<int> kernel_sizes{6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 15, 15, 6, 6, 6, 6, 6, 6, 6};
    const std::vector<int> dilations{1, 3, 7, 17, 41, 101, 239, 1, 3, 7, 17, 41, 101, 239, 1, 13, 1, 3, 7, 17, 41, 101, 239};
    nlohmann::json activations = nlohmann::json::array();
    for (std::size_t i = 0; i < dilations.size(); ++i)
        activations.push_back({{"type", "LeakyReLU"}, {"negative_slope", 0.01}});
    nlohmann::json array = {{"input_size", 1},
                            {"condition_size", 1},
                            {"channels", channels},
                            {"bottleneck", channels},
                            {"kernel_sizes", kernel_sizes},
                            {"dilations", dilations},
                            {"activation", activations},
                            {"gating_mode", std::vector<std::string>(dilations.size(), "none")},
                            {"layer1x1", {{"active", true}, {"groups", 1}}},
                            {"head1x1", {{"active", false}, {"out_channels", channels}, {"groups", 1}}},
                            {"head", {{"out_channels", 1}, {"kernel_size", 16}, {"bias", true}}}};
    // A null top-level head means no post-head convolutions; the array's own 16-tap head produces
    // the output.
    return {{"layers", {array}}, {"head", nullptr}, {"head_scale", 0.5}};
}

nlohmann::json random_a2_wavenet(int channels, std::uint32_t seed, float scale)
{
    const nlohmann::json config = a2_wavenet_config(channels);
    return make_model("WaveNet", config, random_weights(ReferenceWaveNet::count_weights(config), seed, scale));
}

nlohmann::json random_lstm(int num_layers, int hidden_size, std::uint32_t seed, float scale)
{
    std::size_t count = 0;
    for (int l = 0; l < num_layers; ++l)
    {
        const std::size_t in = l == 0 ? 1 : static_cast<std::size_t>(hidden_size);
        const std::size_t h = static_cast<std::size_t>(hidden_size);
        // Example: one layer of hidden_size 8 gives 4·8·(1+8) + 6·8 = 336, and the 8 + 1 added
        // after the loop makes 345 weights.
        count += 4 * h * (in + h) + 6 * h;
    }
    count += static_cast<std::size_t>(hidden_size) + 1;
    const nlohmann::json config = {{"num_layers", num_layers}, {"input_size", 1}, {"hidden_size", hidden_size}};
    return make_model("LSTM", config, random_weights(count, seed, scale));
}

nlohmann::json random_linear(int taps, std::uint32_t seed, float scale)
{
    const nlohmann::json config = {{"receptive_field", taps}, {"bias", true}};
    // One weight per tap plus one for the bias, matching "bias": true in the config.
    return make_model("Linear", config, random_weights(static_cast<std::size_t>(taps) + 1, seed, scale));
}

nlohmann::json slimmable_wavenet_config()
{
    nlohmann::json array = layer_array(1, 1, 4, {1, 2, 4}, 3, "Tanh", 1, true);
    // Adds the slimmable description to the array produced by layer_array without changing its
    // weight count.
    array["slimmable"] = {{"method", "slice_channels_uniform"}, {"kwargs", {{"allowed_channels", {1, 2, 4}}}}};
    return {{"layers", {array}}, {"head_scale", 0.5}};
}

nlohmann::json slimmable_wavenet(std::uint32_t seed, std::optional<double> sample_rate)
{
    return random_wavenet(slimmable_wavenet_config(), seed, 0.3f, sample_rate);
}

nlohmann::json slimmable_container(std::uint32_t seed, std::optional<double> sample_rate)
{
    const nlohmann::json small = {{"layers", {layer_array(1, 1, 2, {1}, 3, "Tanh", 1, true)}}, {"head_scale", 0.5}};
    const nlohmann::json large = {{"layers", {layer_array(1, 1, 4, {1, 2, 4, 8}, 3, "Tanh", 1, true)}},
                                  {"head_scale", 0.5}};
    // The submodels get seeds seed and seed + 1 so their weights differ; the container itself
    // carries an empty weight list.
    const nlohmann::json submodels = {{{"max_value", 0.5}, {"model", random_wavenet(small, seed, 0.3f, sample_rate)}},
                                      {{"max_value", 1.0}, {"model", random_wavenet(large, seed + 1, 0.3f, sample_rate)}}};
    return make_model("SlimmableContainer", {{"submodels", submodels}}, {}, sample_rate);
}

void write_model(const std::filesystem::path& path, const nlohmann::json& model)
{
    // trunc replaces any existing file. The flush check catches write errors that appear only once
    // data reaches the file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
    out << model.dump();
    if (!out.flush())
        throw std::runtime_error("cannot write " + path.string());
}
} // namespace nam::testing
