// The LSTM: one hand-computed step, a plain scalar reference for deeper stacks,
// its weight-list checks, its state across Reset and after a non-finite input.
#include "activations.h"
#include "lstm/lstm.h"
#include "lstm/lstm_kernels.h"
#include "model_generator.h"
#include "test_support.h"
#include "tiny_models.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace nam::test
{
namespace
{
using nlohmann::json;


// A plain LSTM written from the weight layout, in double precision.
struct ReferenceLSTM
{
    // One layer: in is its input width and h its hidden size; w holds 4h rows of in + h weights, b
    // the 4h biases, and hidden and c start as the initial state read from the weights and are
    // updated by each step.
    struct Cell
    {
        int in = 0, h = 0;
        std::vector<double> w, b, hidden, c;
    };
    std::vector<Cell> cells;
    // head_w has out_channels rows of h weights; input keeps the latest input vector at input_size
    // entries.
    std::vector<double> head_w, head_b, input;
    // Selects the engine's fast tanh in place of the exact functions.
    bool fast = false;
    int out_channels = 1;

    // Reads the weight list in file order: for each layer the gate matrix, the gate biases, the
    // initial hidden state and the initial cell state, then the head weights and biases. For 2
    // layers, input size 1 and hidden 3 that is 48 + 12 + 3 + 3 = 66, then 72 + 12 + 3 + 3 = 90,
    // then 3 + 1 = 4, so 160 values in all.
    ReferenceLSTM(const json& model, bool fast_)
        : fast(fast_)
    {
        const json& cfg = model.at("config");
        const int layers = cfg.at("num_layers"), input_size = cfg.at("input_size"), h = cfg.at("hidden_size");
        out_channels = cfg.value("out_channels", 1);
        const std::vector<float> w = model.at("weights");
        size_t p = 0;
        for (int l = 0; l < layers; ++l)
        {
            Cell cell;
            cell.in = l == 0 ? input_size : h;
            cell.h = h;
            for (int i = 0; i < 4 * h * (cell.in + h); ++i)
                cell.w.push_back(w[p++]);
            for (int i = 0; i < 4 * h; ++i)
                cell.b.push_back(w[p++]);
            for (int i = 0; i < h; ++i)
                cell.hidden.push_back(w[p++]);
            for (int i = 0; i < h; ++i)
                cell.c.push_back(w[p++]);
            cells.push_back(cell);
        }
        for (int i = 0; i < out_channels * h; ++i)
            head_w.push_back(w[p++]);
        for (int i = 0; i < out_channels; ++i)
            head_b.push_back(w[p++]);
        // Starts at zero; step writes only as many entries as it is given, so entries past the
        // model's input channels stay zero on every step.
        input.assign(static_cast<size_t>(input_size), 0.0);
    }

    // In fast mode tanh goes through the engine's float fast_tanh and sigmoid is built from it as
    // 0.5·(tanh(x/2) + 1); in exact mode both use the standard functions in double.
    double tanh_(double x) const { return fast ? activations::fast_tanh(static_cast<float>(x)) : std::tanh(x); }
    double sigmoid(double x) const { return fast ? 0.5 * (tanh_(0.5 * x) + 1.0) : 1.0 / (1.0 + std::exp(-x)); }

    // Advances every layer by one sample and returns one value per output channel; the state left
    // in each cell is the starting point of the next call.
    std::vector<double> step(const std::vector<double>& x_in)
    {
        for (size_t i = 0; i < x_in.size(); ++i)
            input[i] = x_in[i];
        std::vector<double> x = input;
        for (Cell& cell : cells)
        {
            std::vector<double> xh = x;
            // The gate input is this layer's input followed by its previous hidden state, matching
            // the column order of each row of w.
            xh.insert(xh.end(), cell.hidden.begin(), cell.hidden.end());
            std::vector<double> gates(static_cast<size_t>(4 * cell.h));
            for (int r = 0; r < 4 * cell.h; ++r)
            {
                double sum = cell.b[static_cast<size_t>(r)];
                for (size_t j = 0; j < xh.size(); ++j)
                    sum += cell.w[static_cast<size_t>(r) * xh.size() + j] * xh[j];
                gates[static_cast<size_t>(r)] = sum;
            }
            // Gate rows come in blocks of h in the order input, forget, cell candidate, output;
            // the cell state is updated before the hidden state reads it.
            for (int k = 0; k < cell.h; ++k)
            {
                const double i = sigmoid(gates[static_cast<size_t>(k)]);
                const double f = sigmoid(gates[static_cast<size_t>(cell.h + k)]);
                const double g = tanh_(gates[static_cast<size_t>(2 * cell.h + k)]);
                const double o = sigmoid(gates[static_cast<size_t>(3 * cell.h + k)]);
                double& c = cell.c[static_cast<size_t>(k)];
                c = f * c + i * g;
                cell.hidden[static_cast<size_t>(k)] = o * tanh_(c);
            }
            // Each layer's new hidden state is the input of the next, and the last one feeds the
            // linear head.
            x = cell.hidden;
        }
        std::vector<double> out(static_cast<size_t>(out_channels));
        for (int o = 0; o < out_channels; ++o)
        {
            double sum = head_b[static_cast<size_t>(o)];
            for (size_t k = 0; k < x.size(); ++k)
                sum += head_w[static_cast<size_t>(o) * x.size() + k] * x[k];
            out[static_cast<size_t>(o)] = sum;
        }
        return out;
    }
};

TEST(LSTM, OneUnitStepMatchesTheHandComputedCell)
{
    // Exact tanh, so the model's arithmetic matches the std::tanh and exp used for the expected
    // value.
    FastTanhScope exact(false);
    // Rows i, f, g, o as (input weight, hidden weight); biases i, f, g, o; h0; c0; head w, d.
    const std::vector<float> w{0.5f, -0.25f, 0.75f, 0.1f, -0.6f, 0.3f, 0.2f, 0.4f,
                               0.05f, -0.1f, 0.15f, 0.2f, 0.3f, -0.7f, 1.5f, -0.2f};
    const json model = nam::testing::make_model(
        "LSTM", {{"num_layers", 1}, {"input_size", 1}, {"hidden_size", 1}}, w);
    // Prewarm is off, so the single processed sample is the first step from the initial h0 and c0
    // stored in the weights.
    auto lstm = get_dsp(model, DspLoadOptions{false});
    const double x = 0.8, h0 = 0.3, c0 = -0.7;
    const auto sig = [](double v) { return 1.0 / (1.0 + std::exp(-v)); };
    const double i = sig(0.5 * x - 0.25 * h0 + 0.05);
    const double f = sig(0.75 * x + 0.1 * h0 - 0.1);
    const double g = std::tanh(-0.6 * x + 0.3 * h0 + 0.15);
    const double o = sig(0.2 * x + 0.4 * h0 + 0.2);
    const double c = f * c0 + i * g;
    const double h = o * std::tanh(c);
    float in = static_cast<float>(x), out = 0.0f;
    float* ins[] = {&in};
    float* outs[] = {&out};
    lstm->process(ins, outs, 1);
    // The head applies weight 1.5 and bias -0.2 to the hidden output.
    EXPECT_NEAR(out, 1.5 * h - 0.2, 1e-6);
}

struct StackCase
{
    std::string name;
    int layers, input_size, hidden, in_channels, out_channels;
    bool fast;
};

void PrintTo(const StackCase& c, std::ostream* os)
{
    *os << c.name;
}

class LSTMStack : public ::testing::TestWithParam<StackCase>
{
};

TEST_P(LSTMStack, MatchesAPlainScalarLSTM)
{
    const StackCase& c = GetParam();
    // The tanh mode is set for the whole test so the model and the reference use the same
    // function.
    FastTanhScope tanh_mode(c.fast);
    const json model = lstm_model(c.layers, c.input_size, c.hidden, 31, c.in_channels, c.out_channels);
    // Prewarm is off because the reference starts from the initial state without any prewarm
    // steps.
    auto lstm = get_dsp(model, DspLoadOptions{false});
    ReferenceLSTM reference(model, c.fast);
    std::vector<std::vector<float>> input;
    for (int ch = 0; ch < c.in_channels; ++ch)
        input.push_back(test_signal(400, 3 + static_cast<unsigned>(ch)));
    // 37 does not divide 400, so the stream is split at uneven points.
    const auto actual = run_in_blocks(*lstm, input, 37);
    std::vector<std::vector<float>> expected(static_cast<size_t>(c.out_channels), std::vector<float>(400));
    for (size_t t = 0; t < 400; ++t)
    {
        std::vector<double> x;
        for (const auto& channel : input)
            x.push_back(channel[t]);
        const std::vector<double> y = reference.step(x);
        for (size_t o = 0; o < y.size(); ++o)
            expected[o][t] = static_cast<float>(y[o]);
    }
    EXPECT_LT(max_relative_difference(actual, expected), 1e-5);
}

// Shapes include two layers, an input_size above the channel count so the extra inputs stay zero,
// two outputs, and two input channels.
INSTANTIATE_TEST_SUITE_P(Shapes, LSTMStack,
                         ::testing::Values(StackCase{"OneLayer16", 1, 1, 16, 1, 1, false},
                                           StackCase{"OneLayer16FastTanh", 1, 1, 16, 1, 1, true},
                                           StackCase{"TwoLayers3", 2, 1, 3, 1, 1, false},
                                           StackCase{"TwoLayers5FastTanh", 2, 2, 5, 1, 1, true},
                                           StackCase{"ThreeInputsOneChannelTwoOutputs", 1, 3, 4, 1, 2, false},
                                           StackCase{"TwoChannels", 1, 2, 8, 2, 1, true}),
                         [](const auto& param_info) { return param_info.param.name; });

// Shapes with a fixed-size step when fast tanh is on, alone and stacked; hidden
// sizes that are not whole vectors of 8 have padded gate blocks.
INSTANTIATE_TEST_SUITE_P(FixedSizeShapes, LSTMStack,
                         ::testing::Values(StackCase{"Hidden8", 1, 1, 8, 1, 1, true},
                                           StackCase{"Hidden12", 1, 1, 12, 1, 1, true},
                                           StackCase{"Hidden16", 1, 1, 16, 1, 1, true},
                                           StackCase{"Hidden20", 1, 1, 20, 1, 1, true},
                                           StackCase{"Hidden24", 1, 1, 24, 1, 1, true},
                                           StackCase{"Hidden32", 1, 1, 32, 1, 1, true},
                                           StackCase{"TwoLayers8", 2, 1, 8, 1, 1, true},
                                           StackCase{"TwoLayers12", 2, 1, 12, 1, 1, true},
                                           StackCase{"ThreeLayers16TwoOutputs", 3, 1, 16, 1, 2, true},
                                           StackCase{"TwoLayers20", 2, 1, 20, 1, 1, true},
                                           StackCase{"TwoLayers32", 2, 1, 32, 1, 1, true},
                                           StackCase{"Hidden12Exact", 1, 1, 12, 1, 1, false},
                                           StackCase{"TwoInputsThenFixedSize16", 2, 2, 16, 1, 1, true}),
                         [](const auto& param_info) { return param_info.param.name; });

TEST(LSTM, EightWideFastTanhIsTheEngineFastTanh)
{
    std::vector<float> values;
    // Steps of 2^-9 over [-12, 12] are exact in float, so the loop reaches 12.0 without drift and
    // includes 0.
    for (float x = -12.0f; x <= 12.0f; x += 0.001953125f)
        values.push_back(x);
    // Zeros of both signs, tiny and huge magnitudes and values near the float limit are added.
    for (float x : {0.0f, -0.0f, 1e-30f, -1e-30f, 1e30f, -1e30f, 3.4e38f, -3.4e38f})
        values.push_back(x);
    // Padding with 0.5 makes the count a multiple of 8 so each load reads eight valid floats.
    while (values.size() % 8 != 0)
        values.push_back(0.5f);
    for (size_t i = 0; i < values.size(); i += 8)
    {
        float out[8];
        _mm256_storeu_ps(out, lstm::kernels::fast_tanh8(_mm256_loadu_ps(values.data() + i)));
        for (size_t k = 0; k < 8; ++k)
        {
            const float expected = activations::fast_tanh(values[i + k]);
            // memcmp requires identical bits, so a sign difference on zero or any rounding
            // difference from the scalar version fails.
            ASSERT_EQ(std::memcmp(&out[k], &expected, sizeof(float)), 0) << "at " << values[i + k];
        }
    }
}

// A non-finite input through fixed-size steps whose gate blocks are padded (hidden
// size 12): after the fall back the model plays as a fresh one.
TEST(LSTM, PaddedFixedSizeStateFallsBackToAFreshReset)
{
    FastTanhScope fast(true);
    // Two layers of hidden size 12 with fast tanh on, and prewarm off on both models so their
    // states can be compared directly.
    const json model = lstm_model(2, 1, 12, 4);
    auto played = get_dsp(model, DspLoadOptions{false});
    played->Reset(48000.0, 16);
    std::vector<float> bad = test_signal(64, 2);
    // An infinity then a NaN late in the stream; a NaN at the last frame shows the bad values
    // reached the output.
    bad[60] = std::numeric_limits<float>::infinity();
    bad[61] = std::nanf("");
    EXPECT_TRUE(std::isnan(run_in_blocks(*played, {bad}, 16)[0][63]));

    auto fresh = get_dsp(model, DspLoadOptions{false});
    fresh->Reset(48000.0, 16);
    const std::vector<std::vector<float>> tail{test_signal(200, 3)};
    // Outputs must be bitwise equal, not close, so the played model must have been put back to
    // exactly the fresh state.
    EXPECT_EQ(run_in_blocks(*played, tail, 16), run_in_blocks(*fresh, tail, 16));
}

TEST(LSTM, NoCellsCopiesTheInputVector)
{
    // With no layers the six weights are all zero, the input is copied to the first output and the
    // second output stays zero.
    const json model = nam::testing::make_model(
        "LSTM", {{"num_layers", 0}, {"input_size", 1}, {"hidden_size", 2}, {"out_channels", 2}},
        {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f});
    auto lstm = get_dsp(model, DspLoadOptions{false});
    const auto out = run_in_blocks(*lstm, {{0.5f, -0.25f}}, 2);
    EXPECT_EQ(out, (std::vector<std::vector<float>>{{0.5f, -0.25f}, {0.0f, 0.0f}}));
}

TEST(LSTM, ResetKeepsTheRecurrentState)
{
    const json model = lstm_model(1, 1, 4, 9);
    // Prewarm is off on both so the only difference between them is the Reset call.
    auto with_reset = get_dsp(model, DspLoadOptions{false});
    auto without = get_dsp(model, DspLoadOptions{false});
    const std::vector<std::vector<float>> first{test_signal(100, 1)}, second{test_signal(100, 2)};
    run_in_blocks(*with_reset, first, 10);
    run_in_blocks(*without, first, 10);
    with_reset->Reset(48000.0, 10);
    // Reset keeps the hidden and cell state, so the reset model continues exactly like the one
    // never reset.
    EXPECT_EQ(run_in_blocks(*with_reset, second, 10), run_in_blocks(*without, second, 10));
}

// The state it falls back to is that of a freshly loaded model after the same
// Reset, even when this one had played before its Reset (which keeps the state).
TEST(LSTM, NonFiniteStateFallsBackToTheStateOfAFreshReset)
{
    const json model = lstm_model(2, 1, 4, 9);
    // Loaded with the default prewarm setting, so this model and the fresh one below go through
    // the same Reset steps, and the fallback must match the state those steps leave.
    auto played = get_dsp(model);
    played->Reset(48000.0, 16);
    run_in_blocks(*played, {test_signal(160, 1)}, 16);
    // A second Reset at a new size after playing keeps the state left by the first 160 frames.
    played->Reset(48000.0, 32);
    std::vector<float> bad = test_signal(64, 2);
    // A single NaN at frame 40 carries through the recurrent state to the last frame.
    bad[40] = std::nanf("");
    EXPECT_TRUE(std::isnan(run_in_blocks(*played, {bad}, 32)[0][63]));

    auto fresh = get_dsp(model);
    fresh->Reset(48000.0, 32);
    const std::vector<std::vector<float>> tail{test_signal(200, 3)};
    EXPECT_EQ(run_in_blocks(*played, tail, 32), run_in_blocks(*fresh, tail, 32));
}

TEST(LSTM, PrewarmIsHalfASecondOrOneSampleWithoutRate)
{
    json model = lstm_model(1, 1, 2, 1);
    model["sample_rate"] = 44100.0;
    // Half a second at 44100 is 22050 samples; without a rate one sample is used.
    EXPECT_EQ(get_dsp(model)->GetPrewarmSamples(), 22050);
    model.erase("sample_rate");
    EXPECT_EQ(get_dsp(model)->GetPrewarmSamples(), 1);
    // A file may claim any rate: the count stays within what a host's fastest rate needs.
    model["sample_rate"] = 4.8e31;
    // 384000 is half a second at 768000 Hz, so a far larger claimed rate still gives that count.
    EXPECT_EQ(get_dsp(model)->GetPrewarmSamples(), 384000);
}

TEST(LSTM, ShortWeightListIsRejectedBeforeReadingPastItsEnd)
{
    json model = lstm_model(2, 1, 3, 1);
    std::vector<float> weights = model.at("weights");
    weights.pop_back();
    model["weights"] = weights;
    // By the layout ReferenceLSTM reads, 2 layers of hidden 3 need 66 + 90 + 4 = 160 values; the
    // message gives both counts, also for an empty list.
    EXPECT_EQ(load_error(model), "LSTM: weight list has 159 values, but the configuration needs 160");
    model["weights"] = std::vector<float>();
    EXPECT_EQ(load_error(model), "LSTM: weight list has 0 values, but the configuration needs 160");
}

TEST(LSTM, SurplusWeightsAreIgnored)
{
    json model = lstm_model(1, 1, 2, 1);
    std::vector<float> weights = model.at("weights");
    weights.push_back(9.0f);
    model["weights"] = weights;
    // One value beyond the required count loads without error.
    EXPECT_EQ(load_error(model), "");
}

TEST(LSTM, MoreInputChannelsThanInputSizeIsRejected)
{
    const json model = lstm_model(1, 1, 2, 1, 2, 1);
    // Two input channels cannot feed a model whose input size is 1.
    EXPECT_EQ(load_error(model), "LSTM: in_channels (2) must not exceed input_size (1)");
}
} // namespace
} // namespace nam::test
