// Writes .nam model files with seeded random weights for any WaveNet
// configuration, so that tests and benchmarks never need downloaded captures.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace nam::testing
{
// Uniform values in [-scale, scale] from a fixed generator: the same seed always
// gives the same list on every platform.
std::vector<float> random_weights(std::size_t count, std::uint32_t seed, float scale);

// A whole model object in file layout.
nlohmann::json make_model(const std::string& architecture, const nlohmann::json& config,
                          std::vector<float> weights, std::optional<double> sample_rate = 48000.0,
                          const nlohmann::json& metadata = nullptr, const std::string& version = "0.7.0");

// A "WaveNet" model with exactly as many random weights as the config needs
// (an embedded condition model keeps the weights it already has).
nlohmann::json random_wavenet(const nlohmann::json& config, std::uint32_t seed, float scale = 0.2f,
                              std::optional<double> sample_rate = 48000.0);

// One layer array in the modern form.
nlohmann::json layer_array(int input_size, int condition_size, int channels, std::vector<int> dilations,
                           int kernel_size, const nlohmann::json& activation, int head_size, bool head_bias = true);

// The standard capture: arrays of 16 then 8 channels, kernel 3, dilations 1..512, tanh.
nlohmann::json standard_wavenet_config();

void write_model(const std::filesystem::path& path, const nlohmann::json& model);
} // namespace nam::testing
