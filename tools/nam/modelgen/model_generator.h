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

// The single-array shape that has a dedicated fast model: 23 LeakyReLU layers of
// fixed kernel sizes and dilations, `channels` (3 or 8) channels, 16-tap head.
nlohmann::json a2_wavenet_config(int channels);
nlohmann::json random_a2_wavenet(int channels, std::uint32_t seed, float scale = 0.2f);

// An "LSTM" capture of num_layers cells of hidden_size units, one input, one output.
nlohmann::json random_lstm(int num_layers, int hidden_size, std::uint32_t seed, float scale = 0.3f);
// A "Linear" capture of `taps` taps and a bias.
nlohmann::json random_linear(int taps, std::uint32_t seed, float scale = 0.01f);

// A small slimmable capture: one array of 4 channels, kernel 3, dilations 1, 2, 4,
// tanh, layer 1x1, that may run on 1, 2 or all 4 channels (breakpoints 1/3, 2/3).
nlohmann::json slimmable_wavenet_config();
nlohmann::json slimmable_wavenet(std::uint32_t seed = 7, std::optional<double> sample_rate = 48000.0);

// A small container capture: submodels for sizes below 0.5 (a one-layer WaveNet
// of 2 channels) and up to 1.0 (the standard-like WaveNet of 4 channels); one
// breakpoint at 0.5.
nlohmann::json slimmable_container(std::uint32_t seed = 11, std::optional<double> sample_rate = 48000.0);

void write_model(const std::filesystem::path& path, const nlohmann::json& model);
} // namespace nam::testing
