// Small hand-sized WaveNet configurations shared by the tests.
#pragma once

#include "model_generator.h"

#include <nlohmann/json.hpp>

namespace nam::test
{
// One array: input 1, condition 1, 2 channels, one layer of kernel 2 and dilation 1,
// layer 1x1, legacy head of size 1 with bias. It takes exactly 24 weights.
inline nlohmann::json tiny_config()
{
    return {{"layers",
             {{{"input_size", 1},
               {"condition_size", 1},
               {"channels", 2},
               {"kernel_size", 2},
               {"dilations", {1}},
               {"activation", "Tanh"},
               {"head_size", 1},
               {"head_bias", true}}}},
            {"head_scale", 1.0}};
}

// The default is 24 weights from seed 3 scaled by 0.5. The tests pass std::nullopt for a file
// whose rate the tool then reports as -1.
inline nlohmann::json tiny_model(std::vector<float> weights = nam::testing::random_weights(24, 3, 0.5f),
                                 std::optional<double> sample_rate = 48000.0)
{
    return nam::testing::make_model("WaveNet", tiny_config(), std::move(weights), sample_rate);
}
inline nlohmann::json lstm_model(int num_layers, int input_size, int hidden_size, std::uint32_t seed,
                                 int in_channels = 1, int out_channels = 1)
{
    // The count has to match what the engine reads for these sizes. For lstm_model(1, 1, 4, 1):
    // 4*4*(1+4) + 6*4 = 104 for the layer, plus 1*(4+1) = 5 for the output, giving 109. Layers
    // after the first take hidden_size inputs instead of input_size.
    long count = 0;
    for (int l = 0; l < num_layers; ++l)
        count += 4L * hidden_size * ((l == 0 ? input_size : hidden_size) + hidden_size) + 6L * hidden_size;
    count += static_cast<long>(out_channels) * (hidden_size + 1);
    const nlohmann::json config = {{"num_layers", num_layers},
                                   {"input_size", input_size},
                                   {"hidden_size", hidden_size},
                                   {"in_channels", in_channels},
                                   {"out_channels", out_channels}};
    return nam::testing::make_model("LSTM", config,
                                    nam::testing::random_weights(static_cast<std::size_t>(count), seed, 0.5f));
}

// Each block adds in*channels*2/groups weights, plus channels without batchnorm or 4*channels+1
// with it. The output adds out_channels*(channels+1). For 2 channels, 4 blocks and no batchnorm: 6
// + 3*10 + 3 = 39.
inline std::size_t convnet_weight_count(int in_channels, int out_channels, int channels, std::size_t blocks,
                                        bool batchnorm, int groups = 1)
{
    std::size_t count = 0;
    for (std::size_t b = 0; b < blocks; ++b)
    {
        const int in = b == 0 ? in_channels : channels;
        // The division is integer division, so in*channels*2 is expected to be a multiple of
        // groups.
        count += static_cast<std::size_t>(in * channels * 2 / groups) +
                 (batchnorm ? static_cast<std::size_t>(4 * channels + 1) : static_cast<std::size_t>(channels));
    }
    return count + static_cast<std::size_t>(out_channels * channels + out_channels);
}

inline nlohmann::json convnet_config(int channels, std::vector<int> dilations, bool batchnorm,
                                     const nlohmann::json& activation = "Tanh", int in_channels = 1,
                                     int out_channels = 1)
{
    // activation is any JSON value, so callers can pass more than a plain name.
    return {{"channels", channels}, {"dilations", dilations},       {"batchnorm", batchnorm},
            {"activation", activation}, {"in_channels", in_channels}, {"out_channels", out_channels}};
}

inline nlohmann::json convnet_model(int channels, std::vector<int> dilations, bool batchnorm, std::uint32_t seed)
{
    std::vector<float> weights = nam::testing::random_weights(
        convnet_weight_count(1, 1, channels, dilations.size(), batchnorm), seed, 0.5f);
    if (batchnorm) // keep the running variances positive
        for (float& w : weights)
            w = w < 0 ? -w : w;
    return nam::testing::make_model("ConvNet", convnet_config(channels, dilations, batchnorm), weights);
}

inline nlohmann::json linear_model(int receptive_field, bool bias, const std::string& implementation,
                                   std::uint32_t seed)
{
    const nlohmann::json config = {
        {"receptive_field", receptive_field}, {"bias", bias}, {"implementation", implementation}};
    // Takes receptive_field weights, plus one when bias is set, at a scale of 0.1 rather than 0.5.
    // implementation goes into the config unchanged.
    return nam::testing::make_model(
        "Linear", config,
        nam::testing::random_weights(static_cast<std::size_t>(receptive_field + (bias ? 1 : 0)), seed, 0.1f));
}
} // namespace nam::test
