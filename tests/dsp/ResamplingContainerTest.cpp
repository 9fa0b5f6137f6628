/*
 * Tests dsp::ResamplingContainer with one channel, a host rate and a capture (inner) rate: the
 * inner function sees blocks at the capture rate, and the host gets its block back in place at the
 * host rate. Each test builds a container from an inner rate, calls Reset with the host rate and
 * largest block, and then drives ProcessBlock. Most tests pass an identity inner function, so the
 * output is the input after two rate conversions and a fixed delay. They check latency and largest
 * inner block, that every host block comes back whole, and that output does not depend on how the
 * input is cut into blocks. They also check behaviour after Reset, failed Reset or no Reset, and
 * optionally that processing neither allocates nor locks.
 */
#include "dsp/ResamplingContainer.h"

#ifdef VANTOLI_REALTIME_GUARD
#include "RealtimeGuard.h"
#endif

#include <gtest/gtest.h>

#include <ostream>

#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace
{
using Container = dsp::ResamplingContainer<float, 1, 12>;

// Used in double precision for the sine-fit angles, where float pi would show up as phase error.
constexpr double kPi = 3.14159265358979323846;

// Collects warnings instead of printing them, for the tests that count them.
std::vector<std::string>& warnings()
{
    // A function-local static, so the one list is shared by every test in this file; each
    // collector clears it on construction.
    static std::vector<std::string> collected;
    return collected;
}

// Routes dsp warnings into warnings() for as long as it lives; a test creates one before the
// container so warnings raised while preparing are caught too.
class CollectWarnings
{
public:
    CollectWarnings()
    {
        warnings().clear();
        dsp::SetWarningHandler([](const char* message) { warnings().emplace_back(message); });
    }
    // Passing nullptr on scope exit ends collection when the test that installed it finishes.
    ~CollectWarnings() { dsp::SetWarningHandler(nullptr); }
};

struct Identity
{
    // Copies channel 0 input to channel 0 output; with the in-place channel arrays used below, in
    // and out may point into the same storage.
    void operator()(float** in, float** out, int n) const { std::copy(in[0], in[0] + n, out[0]); }
};

// Runs the whole signal through the container in place, in blocks of the given sizes
// (cycled), and checks every block comes back whole.
std::vector<float> runInBlocks(Container& container, std::vector<float> signal, const std::vector<int>& blockSizes)
{
    // The signal is taken by value and overwritten block by block, so the returned vector is the
    // container's output aligned sample for sample with the input.
    std::size_t done = 0;
    for (std::size_t b = 0; done < signal.size(); ++b)
    {
        // Block sizes repeat cyclically and the last block is cut to what remains; e.g. 5000
        // samples in blocks of {512} end with a block of 392.
        const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(blockSizes[b % blockSizes.size()]),
                                                             signal.size() - done));
        float* channel[1] = {signal.data() + done};
        container.ProcessBlock(channel, channel, n, Identity{});
        done += static_cast<std::size_t>(n);
    }
    return signal;
}

// Deterministic for a given seed, so a reference container and the container under test can be fed
// bit-identical input.
std::vector<float> noise(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v)
        x = uniform(rng);
    return v;
}

TEST(ResamplingContainer, HostAt44k1WithCaptureAt48kPrefills27SamplesAndReturnsEveryBlockWhole)
{
    CollectWarnings collect;
    Container container(48000.0);
    container.Reset(44100.0, 512);
    EXPECT_EQ(container.GetLatency(), 27);
    // 512 * 48000 / 44100 = 557.28 capture samples per host block, so the largest inner block
    // rounds up to 558.
    EXPECT_EQ(container.GetMaxInnerBlockSize(), 558);

    const std::vector<float> input = noise(512 * 200, 4);
    std::vector<float> block(512);
    for (std::size_t b = 0; b < 200; ++b)
    {
        std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(b * 512), 512, block.begin());
        float* channel[1] = {block.data()};
        int innerFrames = 0;
        container.ProcessBlock(channel, channel, 512, [&](float** in, float** out, int n) {
            EXPECT_GE(n, 1);
            EXPECT_LE(n, 558);
            innerFrames += n;
            std::copy(in[0], in[0] + n, out[0]);
        });
        // 512 host samples are 557.3 capture samples.
        EXPECT_GE(innerFrames, 557);
        EXPECT_LE(innerFrames, 558);
    }
    // Any warning, such as the short-block warning, fails the test and prints the first message
    // collected.
    EXPECT_TRUE(warnings().empty()) << warnings().front();
}

struct AccountingCase
{
    const char* name;
    double hostRate;
    double innerRate;
    int maxBlock;
};

std::ostream& operator<<(std::ostream& os, const AccountingCase& c)
{
    return os << c.name;
}

// An empty fixture; it exists only so the cases below can be run with TEST_P.
class ContainerAccounting : public ::testing::TestWithParam<AccountingCase>
{
};

// Blocks of any size up to the prepared one, in any order, come back whole: the pre-fill
// is always enough, so the short-block warning never appears.
TEST_P(ContainerAccounting, EveryBlockUpToTheMaximumComesBackWhole)
{
    const AccountingCase& c = GetParam();
    CollectWarnings collect;
    Container container(c.innerRate);
    container.Reset(c.hostRate, c.maxBlock);
    EXPECT_GT(container.GetLatency(), 0);
    warnings().clear(); // a fractional rate is reported while preparing

    std::mt19937 rng(17);
    std::uniform_int_distribution<int> size(1, c.maxBlock);
    // The largest block, a single sample and then the largest block twice come first, so the
    // extremes are exercised before the 300 random sizes.
    std::vector<int> sizes = {c.maxBlock, 1, c.maxBlock, c.maxBlock};
    for (int i = 0; i < 300; ++i)
        sizes.push_back(size(rng));
    std::vector<float> block(static_cast<std::size_t>(c.maxBlock));
    const std::vector<float> source = noise(block.size(), 2);
    for (int n : sizes)
    {
        // Refilled each time because ProcessBlock overwrites the block in place.
        std::copy(source.begin(), source.end(), block.begin());
        float* channel[1] = {block.data()};
        container.ProcessBlock(channel, channel, n, Identity{});
    }
    EXPECT_TRUE(warnings().empty()) << warnings().front();
}

// The name lambda uses each case's name as the test suffix. For the OneSampleBlocks case the
// random sizes are all 1, and the 33-sample case gives a block size with no common factor with the
// 4:1 rate ratio.
INSTANTIATE_TEST_SUITE_P(ResamplingContainer, ContainerAccounting,
                         ::testing::Values(AccountingCase{"Host44k1Capture48k", 44100.0, 48000.0, 512},
                                           AccountingCase{"Host48kCapture44k1", 48000.0, 44100.0, 512},
                                           AccountingCase{"Host96kCapture48k", 96000.0, 48000.0, 256},
                                           AccountingCase{"Host44k1Capture96k", 44100.0, 96000.0, 1024},
                                           AccountingCase{"Host8kCapture48k", 8000.0, 48000.0, 64},
                                           AccountingCase{"Host192kCapture48k", 192000.0, 48000.0, 33},
                                           AccountingCase{"OneSampleBlocks", 44100.0, 48000.0, 1},
                                           AccountingCase{"FractionalHostRate", 44100.4, 48000.0, 512}),
                         [](const ::testing::TestParamInfo<AccountingCase>& p) { return p.param.name; });

// Least-squares fit of a sine of the given frequency over [from, to): amplitude, phase
// and the largest deviation from the fitted sine.
struct SineFit
{
    double amplitude;
    double phase;
    double worstError;
};

// Solves the 2×2 normal equations for x ≈ a·sin(ωn) + b·cos(ωn) over the window. The amplitude is
// hypot(a, b), and the phase is atan2(b, a), so that x ≈ A·sin(ωn + phase). The residual pass then
// records the largest single-sample deviation from that fit.
SineFit fitSine(const std::vector<float>& x, double omega, std::size_t from, std::size_t to)
{
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
    for (std::size_t n = from; n < to; ++n)
    {
        const double s = std::sin(omega * static_cast<double>(n));
        const double c = std::cos(omega * static_cast<double>(n));
        ss += s * s;
        sc += s * c;
        cc += c * c;
        xs += x[n] * s;
        xc += x[n] * c;
    }
    // Nonzero when the window spans enough of a cycle for sin and cos to be independent; the
    // windows used below are thousands of samples long.
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det; // x ≈ a sin + b cos
    const double b = (xc * ss - xs * sc) / det;
    double worst = 0;
    for (std::size_t n = from; n < to; ++n)
        worst = std::max(worst, std::fabs(x[n] - (a * std::sin(omega * static_cast<double>(n))
                                                  + b * std::cos(omega * static_cast<double>(n)))));
    return {std::hypot(a, b), std::atan2(b, a), worst};
}

TEST(ResamplingContainer, SineThroughIdentityKeepsItsFrequencyWithAConstantDelay)
{
    constexpr double host = 44100.0;
    constexpr double inner = 48000.0;
    const double omega = 2.0 * kPi * 1000.0 / host;
    std::vector<float> sine(static_cast<std::size_t>(host));
    for (std::size_t n = 0; n < sine.size(); ++n)
        sine[n] = static_cast<float>(0.5 * std::sin(omega * static_cast<double>(n)));

    Container container(inner);
    container.Reset(host, 512);
    const std::vector<float> out = runInBlocks(container, sine, {512});

    // Windows from 0.1 s to 0.3 s and from 0.7 s to 1.0 s skip the start, where the pre-fill and
    // converter kernels are still filling.
    const SineFit early = fitSine(out, omega, 4410, 13230);
    const SineFit late = fitSine(out, omega, 30870, 44100);
    for (const SineFit& fit : {early, late})
    {
        EXPECT_NEAR(fit.amplitude, 0.5, 1e-3);
        EXPECT_LT(fit.worstError, 1e-3);
    }
    const double period = 2.0 * kPi / omega;
    // A delay of d samples gives phase −ωd, so d = −phase/ω, and fmod wraps it into one period. At
    // 1 kHz and 44.1 kHz the period is 44.1 samples, and the expected delay of 27 + 1 + 0.919 ≈
    // 28.92 lies inside it.
    const auto delayOf = [&](const SineFit& fit) { return std::fmod(-fit.phase / omega + period, period); };
    // The same delay early and late shows the two converters do not drift against each other.
    EXPECT_NEAR(delayOf(early), delayOf(late), 1e-3);

    // The pre-fill, plus one input sample at each converter: one host sample and one
    // capture sample (44100 / 48000 of a host sample).
    EXPECT_NEAR(delayOf(early), 27 + 1 + host / inner, 0.01);
    // Nothing comes out before the kernels reach the first input sample.
    for (std::size_t n = 0; n < 6; ++n)
        EXPECT_EQ(out[n], 0.0f) << n;
}

TEST(ResamplingContainer, InnerFunctionRunsAtTheCaptureRate)
{
    Container container(96000.0);
    container.Reset(44100.0, 300);
    std::int64_t innerFrames = 0;
    int largest = 0;
    std::vector<float> block(300, 0.25f);
    // 147 blocks × 300 samples = 44100 host samples.
    for (int b = 0; b < 147; ++b) // exactly one second of host audio
    {
        float* channel[1] = {block.data()};
        container.ProcessBlock(channel, channel, 300, [&](float** in, float** out, int n) {
            innerFrames += n;
            largest = std::max(largest, n);
            std::copy(in[0], in[0] + n, out[0]);
        });
    }
    // About 96000 inner frames are expected for one second at the capture rate; the 40-frame
    // tolerance leaves room for frames not yet passed to the inner function when the loop ends.
    EXPECT_NEAR(static_cast<double>(innerFrames), 96000.0, 40.0);
    EXPECT_LE(largest, container.GetMaxInnerBlockSize());
    EXPECT_EQ(container.GetMaxInnerBlockSize(), 654); // ceil(300 * 96000 / 44100)
}

struct PartitionCase
{
    const char* name;
    double hostRate;
    double innerRate;
    int maxBlock;
    std::vector<int> blocks;
};

std::ostream& operator<<(std::ostream& os, const PartitionCase& c)
{
    return os << c.name;
}

class ContainerPartition : public ::testing::TestWithParam<PartitionCase>
{
};

// The output depends only on the input, not on how the host cuts it into blocks (up to
// rounding in the last bits of the kernel position): huge
// blocks (more than a converter's ring holds) and blocks beyond the prepared size give
// the same samples as small ones.
TEST_P(ContainerPartition, OutputDoesNotDependOnBlockSizes)
{
    const PartitionCase& c = GetParam();
    const std::vector<float> input = noise(300000, 8);

    Container reference(c.innerRate);
    reference.Reset(c.hostRate, 64);
    // The reference uses blocks no larger than 64, including single samples, against which every
    // partition below is compared.
    const std::vector<float> expected = runInBlocks(reference, input, {64, 17, 64, 1});

    Container container(c.innerRate);
    container.Reset(c.hostRate, c.maxBlock);
    // Equal latency is required, otherwise the sample-by-sample comparison would be shifted.
    ASSERT_EQ(container.GetLatency(), reference.GetLatency());
    const std::vector<float> actual = runInBlocks(container, input, c.blocks);
    // ASSERT stops at the first differing sample, so a failure reports one index instead of
    // hundreds of thousands.
    for (std::size_t n = 0; n < input.size(); ++n)
        ASSERT_NEAR(actual[n], expected[n], 1e-5f) << "sample " << n;
}

INSTANTIATE_TEST_SUITE_P(
    ResamplingContainer, ContainerPartition,
    ::testing::Values(PartitionCase{"MixedBlocks", 44100.0, 48000.0, 4096, {4096, 1, 333, 2048, 7}},
                      PartitionCase{"WholeSignalInOneBlock", 44100.0, 48000.0, 300000, {300000}},
                      PartitionCase{"OneBlockFarAboveTheCaptureRate", 22050.0, 96000.0, 300000, {300000}},
                      PartitionCase{"BlocksLargerThanPrepared", 48000.0, 44100.0, 256, {1000, 256, 70000}}),
    [](const ::testing::TestParamInfo<PartitionCase>& p) { return p.param.name; });

TEST(ResamplingContainer, ResetWithTheSameSettingsSilencesTheHistory)
{
    Container container(48000.0);
    container.Reset(44100.0, 512);
    runInBlocks(container, noise(5000, 3), {512});

    container.Reset(44100.0, 512);
    EXPECT_EQ(container.GetLatency(), 27);
    // After Reset, 4096 zeros in must give exact zeros out, so nothing of the earlier noise
    // survives in either converter or the pre-fill.
    const std::vector<float> out = runInBlocks(container, std::vector<float>(4096, 0.0f), {512});
    for (std::size_t n = 0; n < out.size(); ++n)
        ASSERT_EQ(out[n], 0.0f) << n;
}

TEST(ResamplingContainer, ResetForNewSettingsStartsAfresh)
{
    const std::vector<float> input = noise(20000, 12);
    Container fresh(48000.0);
    fresh.Reset(96000.0, 128);
    const std::vector<float> expected = runInBlocks(fresh, input, {128});

    Container reused(48000.0);
    reused.Reset(44100.0, 512);
    runInBlocks(reused, noise(5000, 3), {512});
    reused.Reset(96000.0, 128);
    EXPECT_EQ(reused.GetLatency(), fresh.GetLatency());
    // ceil(128 * 48000 / 96000) = 64: the inner block size is recomputed for the new settings, not
    // kept from the 44.1 kHz preparation.
    EXPECT_EQ(reused.GetMaxInnerBlockSize(), 64);
    // Compared with vector equality, so the reused container must match the fresh one bit for bit.
    EXPECT_EQ(runInBlocks(reused, input, {128}), expected);
}

TEST(ResamplingContainer, RejectsUnusableSettings)
{
    struct Bad
    {
        double innerRate, hostRate;
        int block;
    };
    // Covers host rates of zero, below zero, NaN and infinity, a zero block size and a zero inner
    // rate. The inner rate is only checked when Reset runs, not by the constructor.
    for (const Bad& bad : {Bad{48000.0, 0.0, 512}, Bad{48000.0, -44100.0, 512}, Bad{48000.0, NAN, 512},
                           Bad{48000.0, 44100.0, 0}, Bad{0.0, 44100.0, 512}, Bad{48000.0, INFINITY, 512}})
    {
        Container container(bad.innerRate);
        EXPECT_THROW(container.Reset(bad.hostRate, bad.block), std::invalid_argument)
            << bad.innerRate << " " << bad.hostRate << " " << bad.block;
    }
}

TEST(ResamplingContainer, FailedResetLeavesItSilentUntilTheNextReset)
{
    Container container(48000.0);
    container.Reset(44100.0, 512);
    // The invalid block size throws, even though a valid Reset came just before.
    EXPECT_THROW(container.Reset(44100.0, 0), std::invalid_argument);

    std::vector<float> block(512, 1.0f);
    float* channel[1] = {block.data()};
    // After the failed Reset, the 1.0 input comes back as exact zeros.
    container.ProcessBlock(channel, channel, 512, Identity{});
    for (float x : block)
        ASSERT_EQ(x, 0.0f);

    container.Reset(44100.0, 512);
    EXPECT_EQ(container.GetLatency(), 27);
    const std::vector<float> input = noise(4096, 5);
    Container fresh(48000.0);
    fresh.Reset(44100.0, 512);
    // A valid Reset after a failed one must give the same output as a container that never failed.
    EXPECT_EQ(runInBlocks(container, input, {512}), runInBlocks(fresh, input, {512}));
}

TEST(ResamplingContainer, ProcessingBeforeResetGivesSilence)
{
    Container container(48000.0);
    std::vector<float> block(64, 1.0f);
    float* channel[1] = {block.data()};
    bool innerCalled = false;
    // Without Reset the inner function is never invoked, and the block is still overwritten with
    // zeros.
    container.ProcessBlock(channel, channel, 64, [&](float**, float**, int) { innerCalled = true; });
    EXPECT_FALSE(innerCalled);
    for (float x : block)
        ASSERT_EQ(x, 0.0f);
}

#ifdef VANTOLI_REALTIME_GUARD
TEST(ResamplingContainer, ProcessingNeitherAllocatesNorLocks)
{
    // Counting only works when the build interposes allocation and locking; otherwise the test is
    // skipped rather than passing vacuously.
    if (!vantoli::test::interpositionActive())
        GTEST_SKIP() << "allocation counting is not active in this build";

    Container container(48000.0);
    container.Reset(44100.0, 512);
    std::vector<float> block = noise(512, 6);
    std::array<double, 8> gains{}; // a capture bigger than any small-object buffer
    // Eight doubles are 64 bytes captured by value in the lambda below.
    gains.fill(0.5);
    // Built before the guard exists, so creating the std::function is not counted.
    std::function<void(float**, float**, int)> asFunction = Identity{};

    // Only the allocations, frees and locks that happen while this guard lives are counted, which
    // covers the whole loop.
    vantoli::test::RealtimeGuard guard;
    for (int b = 0; b < 50; ++b)
    {
        float* channel[1] = {block.data()};
        container.ProcessBlock(channel, channel, 512, [gains](float** in, float** out, int n) {
            for (int i = 0; i < n; ++i)
                out[0][i] = static_cast<float>(gains[static_cast<std::size_t>(i) % gains.size()]) * in[0][i];
        });
        // A 300-sample block in between varies the block size within the prepared 512.
        container.ProcessBlock(channel, channel, 300, asFunction);
    }
    EXPECT_TRUE(guard.counts().clean()) << "allocations " << guard.counts().allocations << ", frees "
                                        << guard.counts().frees << ", locks " << guard.counts().locks;
}
#endif
} // namespace
