#include "constructed_models.h"

#include "model_generator.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace nam::testing
{
namespace
{
using nlohmann::json;

constexpr double pi = 3.14159265358979323846;

// The mid lift before the clipper: taps of (short average − long average), whose
// DC gain is zero; adding them to the input leaves DC at unity.
constexpr double mid_lift_short_hz = 6000.0; // sample_rate / this = short average length
constexpr double mid_lift_long_hz = 500.0;   // sample_rate / this = long average length
// The high cut after the clipper: a Hann window whose first null sits near this.
constexpr double high_cut_null_hz = 9600.0;

void check_sample_rate(double sample_rate)
{
    if (!std::isfinite(sample_rate) || sample_rate <= 0.0)
        throw std::invalid_argument("sample rate must be positive and finite, got " + std::to_string(sample_rate));
}

int samples_for(double sample_rate, double hz)
{
    return std::max(1, static_cast<int>(std::lround(sample_rate / hz)));
}

json linear_activation()
{
    // Slope 1 on both sides: passes the signal bit for bit.
    return {{"type", "LeakyReLU"}, {"negative_slope", 1.0}};
}

// Taps of (short average − long average) over the last `long_taps` samples. The
// last tap is the current sample.
std::vector<float> mid_lift_taps(double sample_rate)
{
    const int long_taps = std::max(2, samples_for(sample_rate, mid_lift_long_hz));
    const int short_taps = std::min(long_taps - 1, samples_for(sample_rate, mid_lift_short_hz));
    std::vector<float> taps(static_cast<std::size_t>(long_taps));
    for (int k = 0; k < long_taps; ++k)
    {
        const double in_short = k >= long_taps - short_taps ? 1.0 / short_taps : 0.0;
        taps[static_cast<std::size_t>(k)] = static_cast<float>(in_short - 1.0 / long_taps);
    }
    return taps;
}

std::vector<float> high_cut_taps(double sample_rate)
{
    const int count = std::max(1, samples_for(sample_rate, high_cut_null_hz / 2.0) - 1);
    std::vector<double> window(static_cast<std::size_t>(count));
    double sum = 0.0;
    for (int k = 0; k < count; ++k)
    {
        const double s = std::sin(pi * (k + 1) / (count + 1));
        window[static_cast<std::size_t>(k)] = s * s;
        sum += s * s;
    }
    std::vector<float> taps;
    for (double w : window)
        taps.push_back(static_cast<float>(w / sum));
    return taps;
}

void append(std::vector<float>& weights, std::initializer_list<float> values)
{
    weights.insert(weights.end(), values.begin(), values.end());
}

void append(std::vector<float>& weights, const std::vector<float>& values)
{
    weights.insert(weights.end(), values.begin(), values.end());
}
} // namespace

json gain_wavenet(double gain, double sample_rate)
{
    if (!std::isfinite(gain))
        throw std::invalid_argument("gain must be finite");
    check_sample_rate(sample_rate);

    // One layer of one channel: its 1-tap convolution copies the input into z, the
    // linear activation keeps it, and without gating or a head 1x1 z itself is the
    // head contribution. The head scale is the gain.
    json array = {{"input_size", 1},
                  {"condition_size", 1},
                  {"channels", 1},
                  {"dilations", {1}},
                  {"kernel_size", 1},
                  {"activation", linear_activation()},
                  {"layer1x1", {{"active", false}, {"groups", 1}}},
                  {"head", {{"out_channels", 1}, {"kernel_size", 1}, {"bias", false}}}};
    const json config = {{"layers", {array}}, {"head_scale", gain}};

    std::vector<float> weights;
    append(weights, {1.0f});       // rechannel
    append(weights, {1.0f, 0.0f}); // convolution tap, bias
    append(weights, {0.0f});       // input mixin
    append(weights, {1.0f});       // head rechannel
    append(weights, {static_cast<float>(gain)});
    return make_model("WaveNet", config, std::move(weights), sample_rate,
                      {{"name", "Vantoli Gain"}, {"modeled_by", "Vantoli"}});
}

json overdrive_wavenet(double drive, double level, double sample_rate)
{
    if (!std::isfinite(drive) || drive <= 0.0)
        throw std::invalid_argument("drive must be positive and finite");
    if (!std::isfinite(level))
        throw std::invalid_argument("level must be finite");
    check_sample_rate(sample_rate);

    const std::vector<float> lift = mid_lift_taps(sample_rate);
    const std::vector<float> high_cut = high_cut_taps(sample_rate);

    // Layer 0 filters the residual stream: its output is input + lift(input), and
    // its head 1x1 is zero so it adds nothing to the head. Layer 1 clips: z =
    // drive × stream, tanh, head 1x1 = 1. The array's head is the high cut and the
    // head scale the level.
    json array = {{"input_size", 1},
                  {"condition_size", 1},
                  {"channels", 1},
                  {"dilations", {1, 1}},
                  {"kernel_sizes", {static_cast<int>(lift.size()), 1}},
                  {"activation", {linear_activation(), "Tanh"}},
                  {"layer1x1", {{"active", true}, {"groups", 1}}},
                  {"head1x1", {{"active", true}, {"out_channels", 1}, {"groups", 1}}},
                  {"head", {{"out_channels", 1}, {"kernel_size", static_cast<int>(high_cut.size())}, {"bias", false}}}};
    const json config = {{"layers", {array}}, {"head_scale", level}};

    std::vector<float> weights;
    append(weights, {1.0f}); // rechannel
    // Layer 0: convolution taps and bias, input mixin, layer 1x1 (weight, bias), head 1x1.
    append(weights, lift);
    append(weights, {0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f});
    // Layer 1: convolution tap and bias, input mixin, layer 1x1, head 1x1.
    append(weights, {static_cast<float>(drive), 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f});
    append(weights, high_cut); // head rechannel, no bias
    append(weights, {static_cast<float>(level)});

    const json metadata = {{"name", "Vantoli Demo Drive"}, {"modeled_by", "Vantoli"}, {"gear_type", "amp"}};
    return make_model("WaveNet", config, std::move(weights), sample_rate, metadata);
}
} // namespace nam::testing
