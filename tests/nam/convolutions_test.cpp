/*
 * Checks the convolution building blocks (Conv1D in its dense, grouped and depthwise forms,
 * Conv1x1, FiLM) and the accumulate_products kernel under them against hand-worked numbers, plain
 * tap sums or Eigen products. Each layer is used in the same order: weights are read through
 * set_weights_ from an iterator, buffers are sized with SetMaxBufferSize, then a block is
 * processed and read back through GetOutput. Conv1D can also add extra weight-times-input products
 * into its output through ProcessInto, up to the count declared with set_max_extra_terms. The
 * kernel tests surround the output with sentinel values to catch writes past the requested rows or
 * frames.
 */
#include "conv1d.h"
#include "conv1x1.h"
#include "film.h"
#include "kernels.h"
#include "model_generator.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <random>

namespace nam::test
{
namespace
{
// Filled column by column from a seeded generator, so each seed always gives the same values in
// [-1, 1).
Eigen::MatrixXf random_matrix(int rows, int cols, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    Eigen::MatrixXf m(rows, cols);
    for (int c = 0; c < cols; ++c)
        for (int r = 0; r < rows; ++r)
            m(r, c) = u(random);
    return m;
}

void load(Conv1D& conv, const std::vector<float>& weights)
{
    auto it = weights.cbegin();
    conv.set_weights_(it, weights.cend());
    // Fails the test unless set_weights_ consumed every given weight, which catches a layout that
    // expects a different count.
    ASSERT_EQ(it, weights.cend());
}

void load(Conv1x1& conv, const std::vector<float>& weights)
{
    auto it = weights.cbegin();
    conv.set_weights_(it, weights.cend());
    ASSERT_EQ(it, weights.cend());
}

TEST(Conv1D, GroupDivisibilityIsCheckedInputFirst)
{
    const auto construction_error = [](int in, int out, int groups) {
        // Kernel 3, bias 1 and dilation 2 are fixed; only the channel counts and the group count
        // vary.
        return error_message<std::runtime_error>([&] { Conv1D conv(in, out, 3, 1, 2, groups); });
    };
    EXPECT_EQ(construction_error(4, 6, 4), "out_channels (6) must be divisible by numGroups (4)");
    EXPECT_EQ(construction_error(6, 4, 4), "in_channels (6) must be divisible by numGroups (4)");
    // Both counts fail for 6 -> 6 in 4 groups, and the message names in_channels, so the input
    // side is checked first.
    EXPECT_EQ(construction_error(6, 6, 4), "in_channels (6) must be divisible by numGroups (4)");
    // Conv1x1 rejects 3 inputs split into 2 groups too.
    EXPECT_THROW(Conv1x1(3, 4, true, 2), std::runtime_error);
}

TEST(Conv1D, DepthwiseOnlyWhenEveryChannelIsItsOwnGroup)
{
    EXPECT_TRUE(Conv1D(2, 2, 3, 1, 1, 2).is_depthwise_());
    EXPECT_FALSE(Conv1D(2, 4, 3, 1, 1, 2).is_depthwise_());
    // Depthwise needs in, out and groups all equal; 2 -> 4 and 4 -> 4 in 2 groups are grouped, not
    // depthwise.
    EXPECT_FALSE(Conv1D(4, 4, 3, 1, 1, 2).is_depthwise_());
    // 16 biases plus 3 taps * 16 outputs * 8 inputs / 2 groups = 208; the bias-free depthwise case
    // has 3 taps * 4 channels = 12.
    EXPECT_EQ(Conv1D(8, 16, 3, 1, 1, 2).get_num_weights(), 16 + 3 * 16 * 8 / 2);
    EXPECT_EQ(Conv1D(4, 4, 3, 0, 1, 4).get_num_weights(), 3 * 4);
}

TEST(Conv1D, ImpulseShowsTapZeroIsTheOldest)
{
    const float a = 0.5f, b = -2.0f, c = 3.0f, e = 0.25f;
    // Kernel 3, dilation 2, with weights a, b, c for the taps and e for the bias.
    Conv1D conv(1, 1, 3, 1, 2, 1);
    load(conv, {a, b, c, e});
    conv.SetMaxBufferSize(8);
    Eigen::MatrixXf impulse = Eigen::MatrixXf::Zero(1, 8);
    impulse(0, 0) = 1.0f;
    conv.Process(impulse, 8);
    // The impulse meets tap c at once, tap b two frames later and tap a four frames later, and e
    // is added to every frame: tap 0 reaches furthest back.
    const std::vector<float> expected{c + e, e, b + e, e, a + e, e, e, e};
    for (int t = 0; t < 8; ++t)
        EXPECT_FLOAT_EQ(conv.GetOutput()(0, t), expected[static_cast<size_t>(t)]) << t;
}

TEST(Conv1D, DenseWeightsAreReadOutInTapFastest)
{
    // 2 -> 2, two taps, one group, no bias: values 1..8 in [out][in][tap] order.
    Conv1D conv(2, 2, 2, 0, 1, 1);
    // Read as out 0 in 0 taps (1, 2), out 0 in 1 (3, 4), out 1 in 0 (5, 6), out 1 in 1 (7, 8).
    load(conv, {1, 2, 3, 4, 5, 6, 7, 8});
    conv.SetMaxBufferSize(2);
    Eigen::MatrixXf x(2, 2);
    x << 1, 0, //
        0, 0;  // channel 0 has an impulse at frame 0
    conv.Process(x, 2);
    // frame 0 sees the impulse through the last tap (k = 1), frame 1 through tap 0.
    EXPECT_FLOAT_EQ(conv.GetOutput()(0, 0), 2.0f); // out 0, in 0, tap 1
    EXPECT_FLOAT_EQ(conv.GetOutput()(1, 0), 6.0f); // out 1, in 0, tap 1
    EXPECT_FLOAT_EQ(conv.GetOutput()(0, 1), 1.0f);
    EXPECT_FLOAT_EQ(conv.GetOutput()(1, 1), 5.0f);
}

TEST(Conv1D, GroupedWeightsFillBlockDiagonalsInGroupOrder)
{
    // 2 -> 4 with 2 groups, kernel 1: group 0 maps in 0 to outs 0,1; group 1 in 1 to outs 2,3.
    Conv1D conv(2, 4, 1, 1, 1, 2);
    // Group 0 supplies 1 and 2, group 1 supplies 3 and 4, then one bias per output, 10 to 40.
    load(conv, {1, 2, 3, 4, 10, 20, 30, 40});
    conv.SetMaxBufferSize(1);
    Eigen::MatrixXf x(2, 1);
    x << 1, 100;
    conv.Process(x, 1);
    EXPECT_FLOAT_EQ(conv.GetOutput()(0, 0), 1 + 10);
    EXPECT_FLOAT_EQ(conv.GetOutput()(1, 0), 2 + 20);
    // Output 2 is 3 * 100 + 30: group 1 reads only input 1.
    EXPECT_FLOAT_EQ(conv.GetOutput()(2, 0), 300 + 30);
    EXPECT_FLOAT_EQ(conv.GetOutput()(3, 0), 400 + 40);
}

TEST(Conv1D, DepthwiseWeightsAreReadPerChannelThenTap)
{
    Conv1D conv(2, 2, 2, 0, 1, 2);
    load(conv, {1, 2, 3, 4}); // channel 0 taps (1, 2), channel 1 taps (3, 4)
    conv.SetMaxBufferSize(2);
    Eigen::MatrixXf x(2, 2);
    x << 1, 0, //
        1, 0;
    conv.Process(x, 2);
    // At frame 0 each channel sees its impulse through its last tap: 2 for channel 0, 4 for
    // channel 1.
    EXPECT_FLOAT_EQ(conv.GetOutput()(0, 0), 2.0f);
    EXPECT_FLOAT_EQ(conv.GetOutput()(1, 0), 4.0f);
    EXPECT_FLOAT_EQ(conv.GetOutput()(0, 1), 1.0f);
    EXPECT_FLOAT_EQ(conv.GetOutput()(1, 1), 3.0f);
}

struct SplitCase
{
    int in, out, kernel, dilation, groups;
    bool bias;
};

class Conv1DBlocks : public ::testing::TestWithParam<SplitCase>
{
};

TEST_P(Conv1DBlocks, AnyBlockingGivesTheSameOutput)
{
    const SplitCase& p = GetParam();
    Conv1D conv(p.in, p.out, p.kernel, p.bias ? 1 : 0, p.dilation, p.groups);
    load(conv, nam::testing::random_weights(static_cast<size_t>(conv.get_num_weights()), 5, 1.0f));
    const int total = 300;
    const Eigen::MatrixXf x = random_matrix(p.in, total, 9);

    // Reference: direct sum over taps on the whole signal.
    Conv1D whole = conv;
    whole.SetMaxBufferSize(total);
    whole.Process(x, total);
    const Eigen::MatrixXf expected = whole.GetOutput();

    // Blocks of 1 and 7 split the 300 frames unevenly, and 64 equals the buffer size given to the
    // layer.
    for (int block : {1, 7, 32, 64})
    {
        conv.SetMaxBufferSize(64);
        Eigen::MatrixXf got(p.out, total);
        for (int start = 0; start < total; start += block)
        {
            const int n = std::min(block, total - start);
            conv.Process(x.middleCols(start, n), n);
            got.middleCols(start, n) = conv.GetOutput().leftCols(n);
        }
        EXPECT_LT((got - expected).cwiseAbs().maxCoeff(), 1e-5f) << "block " << block;
    }
}

// The shapes cover dilation 64, grouped and depthwise forms, a case with no bias and a kernel of
// one tap.
INSTANTIATE_TEST_SUITE_P(Shapes, Conv1DBlocks,
                         ::testing::Values(SplitCase{1, 1, 3, 2, 1, true}, SplitCase{16, 16, 3, 64, 1, true},
                                           SplitCase{8, 16, 3, 5, 2, true}, SplitCase{6, 6, 4, 3, 6, false},
                                           SplitCase{3, 5, 2, 1, 1, false}, SplitCase{13, 26, 1, 1, 1, true}));

TEST(Conv1D, MatchesAPlainTapSumOnRandomData)
{
    const int in = 5, out = 11, kernel = 3, dilation = 4, frames = 50;
    Conv1D conv(in, out, kernel, 1, dilation, 1);
    const std::vector<float> w = nam::testing::random_weights(static_cast<size_t>(conv.get_num_weights()), 2, 1.0f);
    load(conv, w);
    conv.SetMaxBufferSize(frames);
    const Eigen::MatrixXf x = random_matrix(in, frames, 4);
    conv.Process(x, frames);
    for (int t = 0; t < frames; ++t)
        for (int o = 0; o < out; ++o)
        {
            // Biases follow all out * in * kernel tap weights.
            double sum = w[static_cast<size_t>(out * in * kernel + o)];
            for (int i = 0; i < in; ++i)
                for (int k = 0; k < kernel; ++k)
                {
                    // Tap k reaches dilation * (kernel - 1 - k) frames back; with kernel 3 and
                    // dilation 4, tap 0 is 8 frames back.
                    const int source = t - dilation * (kernel - 1 - k);
                    if (source >= 0)
                        sum += w[static_cast<size_t>((o * in + i) * kernel + k)] * x(i, source);
                }
            ASSERT_NEAR(conv.GetOutput()(o, t), sum, 1e-5) << o << "," << t;
        }
}

struct ExtraTermsCase
{
    const char* name;
    int channels, out, kernel, groups, extras;
};

void PrintTo(const ExtraTermsCase& c, std::ostream* os)
{
    *os << c.name;
}

class Conv1DExtraTerms : public ::testing::TestWithParam<ExtraTermsCase>
{
};

// Every declared extra product is added, however many there are, in both forms.
TEST_P(Conv1DExtraTerms, AddsEveryDeclaredExtraProduct)
{
    const ExtraTermsCase& p = GetParam();
    const int frames = 37, depth = 3;
    Conv1D conv(p.channels, p.out, p.kernel, 1, 2, p.groups);
    load(conv, nam::testing::random_weights(static_cast<size_t>(conv.get_num_weights()), 7, 1.0f));
    // Set before the copy, so plain carries the same setting but is run through Process with no
    // extra products.
    conv.set_max_extra_terms(p.extras);
    Conv1D plain = conv;
    conv.SetMaxBufferSize(frames);
    plain.SetMaxBufferSize(frames);

    std::vector<Eigen::MatrixXf> weights, inputs;
    std::vector<kernels::ProductTerm> extra;
    for (int e = 0; e < p.extras; ++e)
    {
        weights.push_back(random_matrix(p.out, depth, 20 + static_cast<unsigned>(e)));
        inputs.push_back(random_matrix(depth, frames, 40 + static_cast<unsigned>(e)));
    }
    Eigen::MatrixXf expected = Eigen::MatrixXf::Zero(p.out, frames);
    for (int e = 0; e < p.extras; ++e)
    {
        // Each term pairs a column-major weight matrix and its depth with an input block and its
        // row stride.
        extra.push_back({weights[static_cast<size_t>(e)].data(), depth, inputs[static_cast<size_t>(e)].data(), depth});
        expected += weights[static_cast<size_t>(e)] * inputs[static_cast<size_t>(e)];
    }
    const Eigen::MatrixXf x = random_matrix(p.channels, frames, 3);
    plain.Process(x, frames);
    expected += plain.GetOutput().leftCols(frames);

    Eigen::MatrixXf got(p.out, frames);
    // Writes straight into got with got.rows() as its leading dimension; the result must be the
    // plain convolution plus every product.
    conv.ProcessInto(x, frames, got.data(), got.rows(), extra.data(), p.extras);
    EXPECT_LT((got - expected).cwiseAbs().maxCoeff(), 1e-4f);
}

INSTANTIATE_TEST_SUITE_P(Forms, Conv1DExtraTerms,
                         ::testing::Values(ExtraTermsCase{"DenseOne", 4, 6, 3, 1, 1},
                                           ExtraTermsCase{"DenseMoreThanEight", 4, 6, 3, 1, 11},
                                           ExtraTermsCase{"GroupedTwo", 4, 8, 2, 2, 2},
                                           ExtraTermsCase{"DepthwiseThree", 5, 5, 3, 5, 3}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Conv1DDeathTest, MoreExtraProductsThanDeclaredStopADebugBuild)
{
#ifdef NDEBUG
    GTEST_SKIP() << "contract checks are compiled out of this build";
#else
    Conv1D conv(2, 2, 2, 1, 1, 1);
    conv.set_max_extra_terms(1);
    conv.SetMaxBufferSize(4);
    const Eigen::MatrixXf w = random_matrix(2, 2, 1), x = random_matrix(2, 4, 2);
    // Two products are passed where set_max_extra_terms declared one, so the debug check must stop
    // with a message naming max_extra_terms.
    const kernels::ProductTerm extra[] = {{w.data(), 2, x.data(), 2}, {w.data(), 2, x.data(), 2}};
    Eigen::MatrixXf out(2, 4);
    EXPECT_DEATH(conv.ProcessInto(x, 4, out.data(), 2, extra, 2), "max_extra_terms");
#endif
}

TEST(Conv1x1, DenseGroupedAndDepthwiseForms)
{
    Conv1x1 dense(2, 3, true, 1);
    // Dense 2 -> 3 weights are read one output row at a time, then the biases: output 0 is 1 * 1 +
    // 2 * 10 + 0.5 = 21.5.
    load(dense, {1, 2, 3, 4, 5, 6, 0.5f, 0.25f, 0.125f});
    dense.SetMaxBufferSize(1);
    Eigen::MatrixXf x(2, 1);
    x << 1, 10;
    dense.process_(x, 1);
    EXPECT_FLOAT_EQ(dense.GetOutput()(0, 0), 21.5f);
    EXPECT_FLOAT_EQ(dense.GetOutput()(1, 0), 43.25f);
    EXPECT_FLOAT_EQ(dense.GetOutput()(2, 0), 65.125f);

    Conv1x1 grouped(4, 2, false, 2);
    load(grouped, {1, 2, 3, 4});
    grouped.SetMaxBufferSize(1);
    Eigen::MatrixXf y(4, 1);
    y << 1, 10, 100, 1000;
    grouped.process_(y, 1);
    // Grouped 4 -> 2 in two groups: output 0 is 1 * 1 + 2 * 10 = 21 and output 1 is 3 * 100 + 4 *
    // 1000 = 4300.
    EXPECT_FLOAT_EQ(grouped.GetOutput()(0, 0), 21.0f);
    EXPECT_FLOAT_EQ(grouped.GetOutput()(1, 0), 4300.0f);

    Conv1x1 depthwise(3, 3, true, 3);
    EXPECT_TRUE(depthwise.is_depthwise_());
    load(depthwise, {2, 3, 4, 1, 1, 1});
    depthwise.SetMaxBufferSize(2);
    Eigen::MatrixXf z = Eigen::MatrixXf::Ones(3, 2);
    depthwise.process_(z, 2);
    // Depthwise weights 2, 3, 4 then biases of 1: channel 2 on an input of one gives 4 * 1 + 1 =
    // 5.
    EXPECT_FLOAT_EQ(depthwise.GetOutput()(2, 1), 5.0f);
}

TEST(Conv1x1, ReadsBlocksWithAnOuterStride)
{
    Conv1x1 conv(2, 2, false, 1);
    load(conv, {1, 0, 0, 1});
    conv.SetMaxBufferSize(3);
    Eigen::MatrixXf z = random_matrix(4, 3, 1);
    // topRows(2) of a four-row matrix is a block with an outer stride of 4; identity weights make
    // the output equal to those rows.
    conv.process_(z.topRows(2), 3);
    EXPECT_TRUE(conv.GetOutput().isApprox(z.topRows(2)));
}

TEST(FiLM, ScalesAndShiftsByTheCondition)
{
    FiLM film(1, 2, true, 1);
    std::vector<float> w{2, 3, 10, 20, 0, 0, 1, -1}; // scale rows, shift rows, then biases
    auto it = w.cbegin();
    film.set_weights_(it, w.cend());
    film.SetMaxBufferSize(1);
    Eigen::MatrixXf x(2, 1), condition(1, 1);
    x << 1, 2;
    condition << 0.5f;
    film.Process(x, condition, 1);
    // One condition value scales both channels: the scale is 2 * 0.5 and the shift is 10 * 0.5 + 1
    // for channel 0.
    EXPECT_FLOAT_EQ(film.GetOutput()(0, 0), 1 * (2 * 0.5f) + (10 * 0.5f + 1));
    EXPECT_FLOAT_EQ(film.GetOutput()(1, 0), 2 * (3 * 0.5f) + (20 * 0.5f - 1));
    // Process_ writes the result back into x in place.
    film.Process_(x, condition, 1);
    EXPECT_FLOAT_EQ(x(1, 0), 2 * (3 * 0.5f) + (20 * 0.5f - 1));
}

struct KernelCase
{
    int rows, frames, depth_a, depth_b;
    bool bias, addend;
};

class ProductKernel : public ::testing::TestWithParam<KernelCase>
{
};

TEST_P(ProductKernel, MatchesEigenForEveryRowAndFrameRemainder)
{
    const KernelCase& p = GetParam();
    const Eigen::MatrixXf wa = random_matrix(p.rows, p.depth_a, 1), wb = random_matrix(p.rows, p.depth_b, 2);
    // The extra three rows mean the kernel must step through xa by its row stride, not by depth_a.
    const Eigen::MatrixXf xa = random_matrix(p.depth_a + 3, p.frames, 3); // taller: exercises the stride
    const Eigen::MatrixXf xb = random_matrix(p.depth_b, p.frames, 4);
    const Eigen::VectorXf bias = random_matrix(p.rows, 1, 5);
    const Eigen::MatrixXf addend = random_matrix(p.rows, p.frames, 6);
    Eigen::MatrixXf expected = wa * xa.topRows(p.depth_a) + wb * xb;
    if (p.bias)
        expected.colwise() += bias;
    if (p.addend)
        expected += addend;
    const kernels::ProductTerm terms[] = {{wa.data(), p.depth_a, xa.data(), xa.rows()},
                                          {wb.data(), p.depth_b, xb.data(), xb.rows()}};
    // Two extra rows and one extra column hold the sentinel 77, so any write outside rows by
    // frames shows up.
    Eigen::MatrixXf out = Eigen::MatrixXf::Constant(p.rows + 2, p.frames + 1, 77.0f);
    kernels::accumulate_products(out.data(), out.rows(), p.rows, p.frames, p.bias ? bias.data() : nullptr,
                                 p.addend ? addend.data() : nullptr, addend.rows(), terms, 2);
    EXPECT_LT((out.topLeftCorner(p.rows, p.frames) - expected).cwiseAbs().maxCoeff(), 1e-4f);
    EXPECT_TRUE((out.bottomRows(2).array() == 77.0f).all()) << "wrote below the rows";
    EXPECT_TRUE((out.rightCols(1).array() == 77.0f).all()) << "wrote past the frames";
}

INSTANTIATE_TEST_SUITE_P(Shapes, ProductKernel,
                         ::testing::Values(KernelCase{1, 1, 1, 1, false, false}, KernelCase{3, 5, 2, 1, true, false},
                                           KernelCase{8, 4, 8, 1, false, true}, KernelCase{9, 9, 3, 2, true, true},
                                           KernelCase{16, 64, 16, 1, true, false}, KernelCase{17, 3, 5, 5, false, false},
                                           KernelCase{32, 13, 16, 16, true, true}, KernelCase{40, 1, 7, 3, true, true},
                                           KernelCase{24, 11, 4, 0, false, true}));

TEST(ProductKernel, OutputMayBeTheAddend)
{
    const Eigen::MatrixXf w = random_matrix(8, 8, 1);
    const Eigen::MatrixXf x = random_matrix(8, 6, 2);
    Eigen::MatrixXf acc = random_matrix(8, 6, 3);
    const Eigen::MatrixXf expected = acc + w * x;
    const kernels::ProductTerm term{w.data(), 8, x.data(), 8};
    // The addend pointer is the output itself, so accumulating in place must give acc + w * x.
    kernels::accumulate_products(acc.data(), 8, 8, 6, nullptr, acc.data(), 8, &term, 1);
    EXPECT_LT((acc - expected).cwiseAbs().maxCoeff(), 1e-5f);
}
} // namespace
} // namespace nam::test
