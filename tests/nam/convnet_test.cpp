// The ConvNet: a hand-computed block with batch normalisation, a plain scalar
// reference for random stacks across block sizes, and its weight-count check.
#include "convnet/convnet.h"
#include "model_generator.h"
#include "test_support.h"
#include "tiny_models.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace nam::test
{
namespace
{
using nlohmann::json;

TEST(ConvNet, BatchNormIsFoldedIntoScaleAndOffsetBeforeTheActivation)
{
    // Conv taps (oldest, current) = (0.5, 1); mean 1, variance 3, weight 2, bias 0.5,
    // eps 1: y -> y * 2 / 2 + (0.5 - 1) ; ReLU; head 2 * v + 0.25.
    const std::vector<float> w{0.5f, 1.0f, 1.0f, 3.0f, 2.0f, 0.5f, 1.0f, 2.0f, 0.25f};
    // One layer with batch normalisation, so there is no separate conv bias; the weights run taps,
    // the normalisation values, eps, then the head weight and bias.
    auto model = get_dsp(nam::testing::make_model("ConvNet", convnet_config(1, {1}, true, "ReLU"), w),
                         DspLoadOptions{false});
    model->Reset(48000.0, 8);
    const auto out = run_in_blocks(*model, {{2.0f, 0.0f, 0.0f}}, 3);
    // conv outputs 2, 1, 0 -> 1.5, 0.5, -0.5 -> ReLU -> head
    EXPECT_EQ(out, (std::vector<std::vector<float>>{{2.0f * 1.5f + 0.25f, 2.0f * 0.5f + 0.25f, 0.25f}}));
}

TEST(ConvNet, PrewarmCoversEveryDilationAndHistoryTheLargest)
{
    auto model = get_dsp(convnet_model(2, {1, 2, 4, 8}, false, 1));
    // 16 is more than 1 + 2 + 4 + 8 = 15, the frames of history the four layers reach back
    // together.
    EXPECT_EQ(model->GetPrewarmSamples(), 16);
}

// Plain per-frame reference of a ConvNet without groups.
std::vector<std::vector<float>> reference_convnet(const json& file, const std::vector<std::vector<float>>& input)
{
    const json& cfg = file.at("config");
    const int channels = cfg.at("channels");
    const std::vector<int> dilations = cfg.at("dilations");
    const bool bn = cfg.at("batchnorm");
    const int in_channels = cfg.value("in_channels", 1), out_channels = cfg.value("out_channels", 1);
    // The reference walks this list with the cursor p in the order the layers consume it, so it
    // also shows the expected weight layout.
    const std::vector<float> w = file.at("weights");
    const long frames = static_cast<long>(input[0].size());
    // The signal is held per frame, with one value per channel, in double precision.
    std::vector<std::vector<double>> x; // [frame][channel]
    for (long t = 0; t < frames; ++t)
    {
        std::vector<double> v;
        for (int c = 0; c < in_channels; ++c)
            v.push_back(input[static_cast<size_t>(c)][static_cast<size_t>(t)]);
        x.push_back(v);
    }
    size_t p = 0;
    int in = in_channels;
    for (int d : dilations)
    {
        // Per layer the kernel is laid out [out][in][tap] with two taps: tap 0 is the value d
        // frames back, tap 1 the current frame. The bias stays zero when batch normalisation is
        // on.
        std::vector<double> kernel(static_cast<size_t>(channels * in * 2)), bias(static_cast<size_t>(channels), 0.0);
        for (double& k : kernel)
            k = w[p++];
        std::vector<double> scale(static_cast<size_t>(channels), 1.0), loc(static_cast<size_t>(channels), 0.0);
        // Batch normalisation reads all means, all variances, all weights and all biases, then one
        // eps, and folds them into scale = weight / sqrt(eps + var) and loc = bias - scale * mean.
        if (bn)
        {
            std::vector<double> mean, var, weight, b;
            for (auto* v : {&mean, &var, &weight, &b})
                for (int c = 0; c < channels; ++c)
                    v->push_back(w[p++]);
            const double eps = w[p++];
            for (int c = 0; c < channels; ++c)
            {
                scale[static_cast<size_t>(c)] = weight[static_cast<size_t>(c)] / std::sqrt(eps + var[static_cast<size_t>(c)]);
                loc[static_cast<size_t>(c)] = b[static_cast<size_t>(c)] - scale[static_cast<size_t>(c)] * mean[static_cast<size_t>(c)];
            }
        }
        else
            for (double& b : bias)
                b = w[p++];
        std::vector<std::vector<double>> y(static_cast<size_t>(frames), std::vector<double>(static_cast<size_t>(channels)));
        for (long t = 0; t < frames; ++t)
            for (int o = 0; o < channels; ++o)
            {
                double sum = bias[static_cast<size_t>(o)];
                for (int i = 0; i < in; ++i)
                {
                    // Frames before the start of the signal count as zero.
                    const double old = t - d >= 0 ? x[static_cast<size_t>(t - d)][static_cast<size_t>(i)] : 0.0;
                    sum += kernel[static_cast<size_t>((o * in + i) * 2)] * old +
                           kernel[static_cast<size_t>((o * in + i) * 2 + 1)] * x[static_cast<size_t>(t)][static_cast<size_t>(i)];
                }
                // The activation is always tanh here, so the reference only fits files whose
                // layers use tanh.
                y[static_cast<size_t>(t)][static_cast<size_t>(o)] =
                    std::tanh(sum * scale[static_cast<size_t>(o)] + loc[static_cast<size_t>(o)]);
            }
        // The next layer reads this layer's output, so its input width becomes channels.
        x = y;
        in = channels;
    }
    std::vector<std::vector<float>> out(static_cast<size_t>(out_channels), std::vector<float>(static_cast<size_t>(frames)));
    // The head weights form an out_channels by channels matrix, stored row by row, followed by one
    // bias per output, after all the layers.
    std::vector<double> head(static_cast<size_t>(out_channels * channels)), head_bias(static_cast<size_t>(out_channels));
    for (double& h : head)
        h = w[p++];
    for (double& h : head_bias)
        h = w[p++];
    for (long t = 0; t < frames; ++t)
        for (int o = 0; o < out_channels; ++o)
        {
            double sum = head_bias[static_cast<size_t>(o)];
            for (int c = 0; c < channels; ++c)
                sum += head[static_cast<size_t>(o * channels + c)] * x[static_cast<size_t>(t)][static_cast<size_t>(c)];
            out[static_cast<size_t>(o)][static_cast<size_t>(t)] = static_cast<float>(sum);
        }
    return out;
}

struct StackCase
{
    std::string name;
    int channels;
    std::vector<int> dilations;
    bool batchnorm;
    int block;
};

void PrintTo(const StackCase& c, std::ostream* os)
{
    *os << c.name;
}

class ConvNetStack : public ::testing::TestWithParam<StackCase>
{
};

TEST_P(ConvNetStack, MatchesAPlainPerFrameConvNet)
{
    const StackCase& c = GetParam();
    const json file = convnet_model(c.channels, c.dilations, c.batchnorm, 13);
    auto model = get_dsp(file, DspLoadOptions{false});
    model->Reset(48000.0, 64);
    const std::vector<std::vector<float>> input{test_signal(3000, 2)};
    // The float model must stay within a relative difference of 1e-5 of the double-precision
    // reference.
    EXPECT_LT(max_relative_difference(run_in_blocks(*model, input, c.block), reference_convnet(file, input)), 1e-5);
}

// LongerThanPrepared processes blocks of 200 after a Reset prepared for 64.
INSTANTIATE_TEST_SUITE_P(Shapes, ConvNetStack,
                         ::testing::Values(StackCase{"Plain1", 4, {1, 2, 4, 8}, false, 1},
                                           StackCase{"Plain7", 4, {1, 2, 4, 8}, false, 7},
                                           StackCase{"BatchNorm64", 3, {1, 3, 9, 27, 81}, true, 64},
                                           StackCase{"LongerThanPrepared", 3, {1, 4, 16}, true, 200}),
                         [](const auto& param_info) { return param_info.param.name; });

TEST(ConvNet, TwoOutputChannelsComeFromTheTwoHeadRows)
{
    const std::size_t count = convnet_weight_count(1, 2, 2, 2, false);
    const json file = nam::testing::make_model("ConvNet", convnet_config(2, {1, 2}, false, "Tanh", 1, 2),
                                               nam::testing::random_weights(count, 5, 0.5f));
    auto model = get_dsp(file, DspLoadOptions{false});
    model->Reset(48000.0, 32);
    const std::vector<std::vector<float>> input{test_signal(300, 1)};
    const auto out = run_in_blocks(*model, input, 32);
    ASSERT_EQ(out.size(), 2u);
    // The two outputs must differ, so each must come from its own head row rather than a copy.
    EXPECT_NE(out[0], out[1]);
    EXPECT_LT(max_relative_difference(out, reference_convnet(file, input)), 1e-5);
}

class ConvNetWeightCount : public ::testing::TestWithParam<int>
{
};

TEST_P(ConvNetWeightCount, ListOfTheWrongLengthIsRejected)
{
    for (bool batchnorm : {false, true})
    {
        // The max keeps the count at zero or above when the delta is larger than the full count,
        // as with -1000.
        const long count = std::max(0L, static_cast<long>(convnet_weight_count(1, 1, 2, 3, batchnorm)) + GetParam());
        const json file = nam::testing::make_model("ConvNet", convnet_config(2, {1, 2, 4}, batchnorm),
                                                   nam::testing::random_weights(static_cast<std::size_t>(count), 1, 0.5f));
        // One weight too many or too few is rejected with the same message, with and without batch
        // normalisation.
        EXPECT_EQ(load_error(file), "Didn't touch all the weights when initializing ConvNet") << count;
    }
}

INSTANTIATE_TEST_SUITE_P(Deltas, ConvNetWeightCount, ::testing::Values(-1, 1, -5, -1000));
} // namespace
} // namespace nam::test
