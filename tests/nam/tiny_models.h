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

inline nlohmann::json tiny_model(std::vector<float> weights = nam::testing::random_weights(24, 3, 0.5f),
                                 std::optional<double> sample_rate = 48000.0)
{
    return nam::testing::make_model("WaveNet", tiny_config(), std::move(weights), sample_rate);
}
} // namespace nam::test
