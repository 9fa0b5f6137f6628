// The Linear model: partition sizes, direct and partitioned FFT against a plain
// convolution across block sizes, and its configuration errors.
#include "linear/linear.h"
#include "linear/split_fft.h"
#include "model_generator.h"
#include "test_support.h"
#include "tiny_models.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace nam::test
{
namespace
{
using nlohmann::json;

// Throws instead of returning null, so a test that loads a model of another kind fails at this
// call with a clear message rather than dereferencing a null pointer later.
Linear& as_linear(DSP& model)
{
    auto* linear = dynamic_cast<Linear*>(&model);
    if (linear == nullptr)
        throw std::runtime_error("not a Linear model");
    return *linear;
}

// Expected result of the "auto" choice for one tap count; block, head and partitions are only
// compared when fft is true, so the direct row fills them with zeros.
struct PartitionCase
{
    int taps;
    bool fft;
    int block, head, partitions;
};

class LinearPartitions : public ::testing::TestWithParam<PartitionCase>
{
};

TEST_P(LinearPartitions, AutoChoosesImplementationAndPartitionSizes)
{
    const PartitionCase& c = GetParam();
    // Loaded without a bias under "auto", so the tap count alone decides the implementation and
    // its sizes.
    auto model = get_dsp(linear_model(c.taps, false, "auto", 1));
    Linear& linear = as_linear(*model);
    ASSERT_EQ(linear.GetActiveImplementation() == LinearImplementation::PartitionedFFT, c.fft);
    // A direct row has no sizes to compare, so the test ends once the implementation matches.
    if (!c.fft)
        return;
    const LinearFFTState* state = linear.GetFFTState();
    EXPECT_EQ(state->block_size, c.block);
    // The transform size must be twice the block, the same ratio the SplitFFT test below uses when
    // it convolves two half-length signals without wrap-around.
    EXPECT_EQ(state->fft_size, 2 * c.block);
    EXPECT_EQ(state->head_length, c.head);
    EXPECT_EQ(state->partitions, c.partitions);
}

// 256 taps stay direct and 257 switch to the FFT. In every FFT row the head plus partitions times
// block reaches the tap count: 256 + 7×256 = 2048 exactly, and 512 + 4×512 = 2560 covers 2049.
INSTANTIATE_TEST_SUITE_P(Taps, LinearPartitions,
                         ::testing::Values(PartitionCase{256, false, 0, 0, 0}, PartitionCase{257, true, 256, 256, 1},
                                           PartitionCase{2048, true, 256, 256, 7},
                                           PartitionCase{2049, true, 512, 512, 4},
                                           PartitionCase{8193, true, 1024, 1024, 8}));

// Reference causal filter in double: y[t] = bias + sum of taps[j]·x[t−j], where the j <= t bound
// treats samples before the start as zero. For taps {1, 2}, bias 0.5 and x {1, 1} it gives {1.5,
// 3.5}.
std::vector<float> plain_convolution(const std::vector<float>& taps, float bias, const std::vector<float>& x)
{
    std::vector<float> y(x.size());
    for (size_t t = 0; t < x.size(); ++t)
    {
        double sum = bias;
        for (size_t j = 0; j < taps.size() && j <= t; ++j)
            sum += static_cast<double>(taps[j]) * x[t - j];
        y[t] = static_cast<float>(sum);
    }
    return y;
}

struct EquivalenceCase
{
    int taps;
    int block;
};

class LinearEquivalence : public ::testing::TestWithParam<EquivalenceCase>
{
};

TEST_P(LinearEquivalence, DirectAndPartitionedFFTMatchAPlainConvolution)
{
    const EquivalenceCase& c = GetParam();
    // Both files come from the same seed and so hold the same taps and bias; only the requested
    // implementation differs, so one expected output serves both.
    const json direct_file = linear_model(c.taps, true, "direct", 40);
    const json fft_file = linear_model(c.taps, true, "fft", 40);
    auto direct = get_dsp(direct_file);
    auto fft = get_dsp(fft_file);
    ASSERT_EQ(as_linear(*fft).GetActiveImplementation(), LinearImplementation::PartitionedFFT);
    // Both are prepared for 512 frames while the cases feed blocks of up to 512, including sizes
    // such as 100, 300 and 333 that divide none of the FFT block sizes, so partition edges fall
    // inside host blocks.
    direct->Reset(48000.0, 512);
    fft->Reset(48000.0, 512);
    // Running 4000 frames past the tap count lets the whole filter length pass over the signal and
    // leaves a long stretch where every tap contributes.
    const long frames = c.taps + 4000L;
    const std::vector<std::vector<float>> input{test_signal(frames, 7)};
    // With a bias the last weight is the bias, and the rest are the taps in the order
    // plain_convolution applies them.
    std::vector<float> weights = direct_file.at("weights");
    const float bias = weights.back();
    weights.pop_back();
    const std::vector<std::vector<float>> expected{plain_convolution(weights, bias, input[0])};
    EXPECT_LT(max_relative_difference(run_in_blocks(*direct, input, c.block), expected), 1e-5);
    EXPECT_LT(max_relative_difference(run_in_blocks(*fft, input, c.block), expected), 1e-5);
}

// Each tap count is paired with a block that fits its FFT block and one that does not, down to
// blocks of a single frame.
INSTANTIATE_TEST_SUITE_P(TapsAndBlocks, LinearEquivalence,
                         ::testing::Values(EquivalenceCase{256, 64}, EquivalenceCase{256, 100},
                                           EquivalenceCase{2048, 256}, EquivalenceCase{2048, 300},
                                           EquivalenceCase{2049, 1}, EquivalenceCase{2049, 512},
                                           EquivalenceCase{8193, 64}, EquivalenceCase{8193, 333}));

// Host blocks of every size the direct head takes in whole vectors or in part,
// with head lengths that do and do not fill its tap groups, and with no
// partition; blocks shorter than the prepared size included.
struct SmallBlockCase
{
    int taps;
    int block;
    int prepared; // the size the model is prepared for
};

class LinearSmallBlocks : public ::testing::TestWithParam<SmallBlockCase>
{
};

TEST_P(LinearSmallBlocks, PartitionedFFTMatchesAPlainConvolution)
{
    const SmallBlockCase& c = GetParam();
    // The FFT is forced, so even 13 taps run through the partitioned implementation, as the
    // assertion confirms.
    const json file = linear_model(c.taps, true, "fft", 41);
    auto fft = get_dsp(file);
    ASSERT_EQ(as_linear(*fft).GetActiveImplementation(), LinearImplementation::PartitionedFFT);
    // Prepared for c.prepared but fed c.block frames per call; rows such as {13, 5, 16} and {257,
    // 1, 8} pass blocks shorter than the prepared size.
    fft->Reset(48000.0, c.prepared);
    const long frames = c.taps + 2000L;
    const std::vector<std::vector<float>> input{test_signal(frames, 11)};
    std::vector<float> weights = file.at("weights");
    const float bias = weights.back();
    weights.pop_back();
    const std::vector<std::vector<float>> expected{plain_convolution(weights, bias, input[0])};
    EXPECT_LT(max_relative_difference(run_in_blocks(*fft, input, c.block), expected), 1e-5);
}

// Each tap count is paired with block sizes that are multiples of 8 and sizes that are not, such
// as 7, 13, 57 and 11.
INSTANTIATE_TEST_SUITE_P(
    TapsAndBlocks, LinearSmallBlocks,
    ::testing::Values(SmallBlockCase{13, 7, 7}, SmallBlockCase{13, 56, 56}, SmallBlockCase{13, 5, 16},
                      SmallBlockCase{257, 8, 8}, SmallBlockCase{257, 16, 16}, SmallBlockCase{257, 24, 24},
                      SmallBlockCase{257, 13, 16}, SmallBlockCase{257, 1, 8}, SmallBlockCase{3000, 32, 32},
                      SmallBlockCase{3000, 48, 48}, SmallBlockCase{3000, 57, 57}, SmallBlockCase{3000, 11, 31},
                      SmallBlockCase{8193, 16, 16}, SmallBlockCase{8193, 8, 8}));

// A new buffer size keeps the input history; the head still hears it.
TEST(Linear, HeadKeepsTheHistoryAcrossANewBufferSize)
{
    // Each pair changes the buffer size mid-stream: shrinking 64 to 16, growing 16 to 64, and
    // growing 8 to 24, which is not a power of two.
    for (const auto& sizes : {std::pair<int, int>{64, 16}, std::pair<int, int>{16, 64}, std::pair<int, int>{8, 24}})
    {
        const json file = linear_model(200, true, "fft", 42);
        auto model = get_dsp(file);
        // 200 taps with the FFT forced leave no partition, so only the head holds the input
        // history the test follows.
        ASSERT_EQ(as_linear(*model).GetFFTState()->partitions, 0);
        // 640 is a multiple of 64, 16 and 8, so the first run ends on a block edge; the remaining
        // 960 frames split evenly into blocks of 16, 64 and 24.
        const long first = 640, frames = 1600;
        const std::vector<float> signal = test_signal(frames, 12);
        model->Reset(48000.0, sizes.first);
        std::vector<float> out = run_in_blocks(*model, {std::vector<float>(signal.begin(), signal.begin() + first)},
                                               sizes.first)[0];
        // SetMaxBufferSize is called without Reset, so whatever input history the model holds must
        // survive the change.
        model->SetMaxBufferSize(sizes.second);
        const std::vector<float> rest =
            run_in_blocks(*model, {std::vector<float>(signal.begin() + first, signal.end())}, sizes.second)[0];
        out.insert(out.end(), rest.begin(), rest.end());
        std::vector<float> weights = file.at("weights");
        const float bias = weights.back();
        weights.pop_back();
        // The joined output is compared against one convolution over the whole signal, so any
        // history lost at frame 640 shows up, since the 200 taps reach back across the switch.
        EXPECT_LT(max_relative_difference({out}, {plain_convolution(weights, bias, signal)}), 1e-5)
            << sizes.first << " then " << sizes.second;
    }
}

// The transform's bins are in its own order; what counts is that the product of
// two spectra comes back as the convolution of the two half-length signals.
TEST(SplitFFT, ProductOfSpectraTransformsBackToTheConvolution)
{
    // Sizes start at 64; the refusal test below expects 32 to throw.
    for (int n : {64, 128, 512, 1024, 2048})
    {
        linear_fft::SplitFFT fft;
        fft.prepare(n);
        std::mt19937 random(static_cast<unsigned>(n));
        std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
        // Each signal has n/2 samples, so their full convolution of n − 1 samples fits in n points
        // without wrapping round.
        std::vector<float> a(static_cast<size_t>(n / 2)), b(static_cast<size_t>(n / 2));
        for (float& v : a)
            v = uniform(random);
        for (float& v : b)
            v = uniform(random);
        std::vector<float> ar(static_cast<size_t>(n)), ai(ar), br(ar), bi(ar), out(ar);
        fft.forward_half_real(a.data(), ar.data(), ai.data());
        fft.forward_half_real(b.data(), br.data(), bi.data());
        // Complex product bin by bin; because both spectra use the same bin order, pairing equal
        // indices is correct whatever that order is.
        for (size_t k = 0; k < ar.size(); ++k)
        {
            const float re = ar[k] * br[k] - ai[k] * bi[k];
            ai[k] = ar[k] * bi[k] + ai[k] * br[k];
            ar[k] = re;
        }
        fft.inverse_real(ar.data(), ai.data(), out.data());
        for (int t = 0; t < n; ++t)
        {
            double expected = 0.0;
            // j is kept where both a[j] and b[t−j] exist: for n = 64 and t = 40 it runs from 9 to
            // 31; for t = 63 the range is empty and the expected value is 0.
            for (int j = std::max(0, t - n / 2 + 1); j <= std::min(t, n / 2 - 1); ++j)
                expected += static_cast<double>(a[static_cast<size_t>(j)]) * b[static_cast<size_t>(t - j)];
            // The inverse leaves a factor of n in its output, so each sample is divided by n
            // before the comparison.
            ASSERT_NEAR(out[static_cast<size_t>(t)] / n, expected, 1e-5) << "size " << n << " at " << t;
        }
    }
}

TEST(SplitFFT, RefusesSizesItCannotRun)
{
    linear_fft::SplitFFT fft;
    // Both sizes are refused with invalid_argument; 96 is not a power of two, and 32 is below the
    // 64 the test above starts from.
    EXPECT_THROW(fft.prepare(32), std::invalid_argument);
    EXPECT_THROW(fft.prepare(96), std::invalid_argument);
}

TEST(Linear, ImpulseReproducesTheTapsPlusBiasInBothModes)
{
    for (const char* implementation : {"direct", "fft"})
    {
        // 600 taps with a bias, so the weight list holds 601 values and w[600] is the bias.
        const json file = linear_model(600, true, implementation, 3);
        auto model = get_dsp(file);
        model->Reset(48000.0, 128);
        std::vector<float> impulse(1000, 0.0f);
        impulse[0] = 1.0f;
        const auto out = run_in_blocks(*model, {impulse}, 128);
        const std::vector<float> w = file.at("weights");
        for (size_t t = 0; t < 1000; ++t)
        {
            // An impulse at frame 0 returns each tap plus the bias for the first 600 frames, then
            // the bias alone up to frame 999, within an absolute 1e-6.
            const float expected = (t < 600 ? w[t] : 0.0f) + w[600];
            ASSERT_NEAR(out[0][t], expected, 1e-6) << implementation << " at " << t;
        }
    }
}

TEST(Linear, SecondOutputChannelIsSilent)
{
    json file = linear_model(8, false, "auto", 2);
    // The second channel is added by editing the config after the generator has built it.
    file["config"]["out_channels"] = 2;
    auto model = get_dsp(file);
    model->Reset(48000.0, 16);
    const auto out = run_in_blocks(*model, {test_signal(40, 1)}, 16);
    EXPECT_EQ(out[1], std::vector<float>(40, 0.0f));
    // Checking that the first channel is not silent shows the second channel's silence is not just
    // a model producing nothing.
    EXPECT_NE(out[0], std::vector<float>(40, 0.0f));
}

struct NameCase
{
    std::string name;
    std::string error; // "" when accepted
    LinearImplementation active;
};

class LinearImplementationName : public ::testing::TestWithParam<NameCase>
{
};

TEST_P(LinearImplementationName, IsReadInAnyLetterCase)
{
    // 300 taps without a bias; under "Auto" that length resolves to the partitioned FFT, as 257
    // taps already do in the partition test.
    json file = linear_model(300, false, GetParam().name, 1);
    EXPECT_EQ(load_error(file), GetParam().error);
    if (GetParam().error.empty())
    {
        EXPECT_EQ(as_linear(*get_dsp(file)).GetActiveImplementation(), GetParam().active);
    }
}

// Letter case and the separators "_" or "-" do not matter, "legacy" and "old" select the direct
// form, and an unknown name is reported with its text as written.
INSTANTIATE_TEST_SUITE_P(
    Names, LinearImplementationName,
    ::testing::Values(NameCase{"FFT", "", LinearImplementation::PartitionedFFT},
                      NameCase{"Direct", "", LinearImplementation::Direct},
                      NameCase{"LEGACY", "", LinearImplementation::Direct},
                      NameCase{"old", "", LinearImplementation::Direct},
                      NameCase{"partitioned_fft", "", LinearImplementation::PartitionedFFT},
                      NameCase{"Partitioned-FFT", "", LinearImplementation::PartitionedFFT},
                      NameCase{"Auto", "", LinearImplementation::PartitionedFFT},
                      NameCase{"Fast", "Unsupported Linear implementation: Fast", LinearImplementation::Auto}));

// The names written out are lower case, and each is among the spellings the name test accepts.
TEST(Linear, ImplementationNamesRoundTrip)
{
    EXPECT_EQ(linear::implementation_to_string(LinearImplementation::Auto), "auto");
    EXPECT_EQ(linear::implementation_to_string(LinearImplementation::Direct), "direct");
    EXPECT_EQ(linear::implementation_to_string(LinearImplementation::PartitionedFFT), "fft");
}

TEST(Linear, NonPositiveReceptiveFieldIsRefused)
{
    for (int taps : {0, -4})
    {
        json file = linear_model(4, false, "auto", 1);
        file["config"]["receptive_field"] = taps;
        // Weights are emptied to match, so the error reported is the receptive field one rather
        // than a weight count mismatch.
        file["weights"] = json::array();
        EXPECT_EQ(load_error(file), "Linear: receptive_field must be positive") << taps;
    }
}

TEST(Linear, WeightCountMustMatchTapsAndBias)
{
    // 16 taps with a bias need 17 weights; one fewer and one more both give the same mismatch
    // message.
    json file = linear_model(16, true, "auto", 1);
    file["weights"] = nam::testing::random_weights(16, 1, 0.1f);
    EXPECT_EQ(load_error(file), "Params vector does not match expected size based on architecture parameters");
    file["weights"] = nam::testing::random_weights(18, 1, 0.1f);
    EXPECT_EQ(load_error(file), "Params vector does not match expected size based on architecture parameters");
}
} // namespace
} // namespace nam::test
