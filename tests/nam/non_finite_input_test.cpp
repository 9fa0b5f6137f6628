// One NaN or infinite input sample must not silence a model for good: once the
// bad value has left the model's receptive field (for recurrent state: at the end
// of the block that carried it) the output is finite again, and equals what a
// freshly reset model makes of the same input.
#include "activations.h"
#include "model_generator.h"
#include "test_support.h"
#include "tiny_models.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace nam::test
{
namespace
{
using nlohmann::json;

constexpr int kBlock = 64;
constexpr long kLeadBlocks = 3;
constexpr long kBadOffset = 17; // where in its block the bad sample sits

// Samples from the oldest input an output depends on to that output, inclusive,
// for a WaveNet config (its layer arrays and its optional post-stack head).
long wavenet_receptive_field(const json& config)
{
    long field = 1;
    for (const json& array : config.at("layers"))
    {
        const std::vector<int> dilations = array.at("dilations");
        for (size_t l = 0; l < dilations.size(); ++l)
        {
            const int kernel = array.contains("kernel_sizes") ? array.at("kernel_sizes").at(l).get<int>()
                                                              : array.at("kernel_size").get<int>();
            field += static_cast<long>(dilations[l]) * (kernel - 1);
        }
        if (array.contains("head"))
            field += array.at("head").value("kernel_size", 1) - 1;
    }
    if (config.contains("head") && !config.at("head").is_null())
        for (int kernel : config.at("head").at("kernel_sizes").get<std::vector<int>>())
            field += kernel - 1;
    return field;
}

json lstm_container()
{
    const json submodels = {{{"max_value", 0.5}, {"model", tiny_model()}},
                            {{"max_value", 1.0}, {"model", lstm_model(2, 1, 6, 5)}}};
    return nam::testing::make_model("SlimmableContainer", {{"submodels", submodels}}, {});
}

json lstm_conditioned_wavenet()
{
    json config = tiny_config();
    config["condition_dsp"] = lstm_model(1, 1, 3, 8);
    return nam::testing::random_wavenet(config, 4, 0.5f);
}


struct RecoveryCase
{
    std::string name;
    json model;
    // Outputs depend on this many inputs (or, when state carries the bad value
    // to the end of its block, on this many values of that state).
    long receptive_field;
    bool recurrent = false;
    bool matches_fresh = true; // false when nested state has no fresh Reset of its own
    bool fast_tanh = false;
    // With the exact tanh an infinite input saturates the gates and leaves the
    // state finite: the model remembers it as it would any loud input.
    bool remembers_infinity = false;
};

void PrintTo(const RecoveryCase& c, std::ostream* os)
{
    *os << c.name;
}

struct BadSample
{
    std::string name;
    float value;
};

void PrintTo(const BadSample& b, std::ostream* os)
{
    *os << b.name;
}

class NonFiniteInput : public ::testing::TestWithParam<std::tuple<RecoveryCase, BadSample>>
{
};

TEST_P(NonFiniteInput, OutputIsFiniteAgainOnceTheBadSampleHasLeftTheReceptiveField)
{
    const RecoveryCase& c = std::get<0>(GetParam());
    const BadSample& bad = std::get<1>(GetParam());
    FastTanhScope tanh_mode(c.fast_tanh);

    const long bad_index = kLeadBlocks * kBlock + kBadOffset;
    const long tail_start = (kLeadBlocks + 1) * kBlock;
    // The last sample a non-finite value can reach before the model lets go of it.
    const long last_bad = c.recurrent ? tail_start - 1 : bad_index;
    const long finite_from = last_bad + c.receptive_field;
    const long tail_blocks = (finite_from - tail_start + 4 * kBlock) / kBlock + 1;
    const long tail_length = tail_blocks * kBlock;

    const std::vector<float> signal = test_signal(tail_start + tail_length, 5);
    std::vector<std::vector<float>> input{signal};
    input[0][static_cast<size_t>(bad_index)] = bad.value;
    const std::vector<std::vector<float>> tail{std::vector<float>(signal.begin() + tail_start, signal.end())};

    auto model = get_dsp(c.model);
    model->Reset(48000.0, kBlock);
    const std::vector<float> out = run_in_blocks(*model, input, kBlock)[0];
    auto fresh = get_dsp(c.model);
    fresh->Reset(48000.0, kBlock);
    const std::vector<float> expected = run_in_blocks(*fresh, tail, kBlock)[0];

    if (std::isnan(bad.value))
    {
        EXPECT_TRUE(std::isnan(out[static_cast<size_t>(bad_index)])) << "the bad sample never reached the output";
    }
    long first_non_finite_after = -1;
    for (long t = finite_from; t < static_cast<long>(out.size()) && first_non_finite_after < 0; ++t)
        if (!std::isfinite(out[static_cast<size_t>(t)]))
            first_non_finite_after = t;
    EXPECT_EQ(first_non_finite_after, -1) << "still not finite " << first_non_finite_after - bad_index
                                          << " samples after the bad one";
    if (!c.matches_fresh || (c.remembers_infinity && std::isinf(bad.value)))
        return;
    // From here on the bad sample is forgotten and the fresh model has seen
    // everything the output depends on.
    const long compare_from = std::max(finite_from - tail_start, c.receptive_field - 1);
    const std::vector<std::vector<float>> actual{std::vector<float>(out.begin() + tail_start + compare_from, out.end())};
    const std::vector<std::vector<float>> reference{std::vector<float>(expected.begin() + compare_from, expected.end())};
    EXPECT_LT(max_relative_difference(actual, reference), 1e-5);
}

std::vector<RecoveryCase> recovery_cases()
{
    const json standard = nam::testing::random_wavenet(nam::testing::standard_wavenet_config(), 9);
    const json a2_eight = nam::testing::random_a2_wavenet(8, 4);
    const json a2_three = nam::testing::random_a2_wavenet(3, 4);
    const json slimmable = nam::testing::slimmable_wavenet();
    const json container = nam::testing::slimmable_container();
    return {
        {"WaveNetStandard", standard, wavenet_receptive_field(standard.at("config"))},
        {"WaveNetTiny", tiny_model(), wavenet_receptive_field(tiny_config())},
        {"A2FastEight", a2_eight, wavenet_receptive_field(a2_eight.at("config"))},
        {"A2FastThree", a2_three, wavenet_receptive_field(a2_three.at("config"))},
        {"SlimmableWaveNet", slimmable, wavenet_receptive_field(slimmable.at("config"))},
        {"ContainerOfWaveNets", container,
         wavenet_receptive_field(container.at("config").at("submodels").back().at("model").at("config"))},
        {"LSTM", lstm_model(2, 1, 8, 3), 1, true, true, false, true},
        {"LSTMFastTanh", lstm_model(1, 1, 16, 3), 1, true, true, true},
        {"ContainerOfLSTM", lstm_container(), 1, true, true, false, true},
        // The condition LSTM is reset by its WaveNet only through the WaveNet's
        // prewarm, so after recovering it starts from its initial state instead.
        {"WaveNetConditionedOnLSTM", lstm_conditioned_wavenet(), wavenet_receptive_field(tiny_config()), true,
         false},
        {"ConvNet", convnet_model(4, {1, 2, 4, 8}, true, 3), 1 + 1 + 2 + 4 + 8},
        {"LinearDirect", linear_model(200, true, "direct", 3), 200},
        {"LinearFFT", linear_model(3000, true, "fft", 3), 3000},
        {"LinearFFTOnePartition", linear_model(300, true, "fft", 3), 300},
    };
}

INSTANTIATE_TEST_SUITE_P(
    Models, NonFiniteInput,
    ::testing::Combine(::testing::ValuesIn(recovery_cases()),
                       ::testing::Values(BadSample{"NaN", std::numeric_limits<float>::quiet_NaN()},
                                         BadSample{"Infinity", std::numeric_limits<float>::infinity()})),
    [](const auto& param_info) {
        return std::get<0>(param_info.param).name + std::get<1>(param_info.param).name;
    });
} // namespace
} // namespace nam::test
