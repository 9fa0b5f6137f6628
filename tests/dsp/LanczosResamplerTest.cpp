/*
 * Tests a one-channel resampler against a direct double-precision windowed-sinc evaluation with a
 * 12-wide Lanczos window. The tests cover reduction of the rates to integer steps, rejection of
 * bad rates, and exact output counts over uneven and long runs. They also cover InputNeededFor,
 * the pop limit, channel independence and concurrent first construction. referenceOutput and
 * outputsAvailable compute the expected values from the rates, so no stored data is needed.
 */
#include "dsp/LanczosResampler.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace
{
using Resampler = dsp::LanczosResampler<float, 1, 12>;

constexpr double kPi = 3.14159265358979323846;

std::vector<float> noise(std::size_t n, unsigned seed)
{
    // A fixed seed makes each test's input the same on every run.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v)
        x = uniform(rng);
    return v;
}

// Lanczos kernel with a = 12: sinc(z)·sinc(z/12), written as 12·sin(πz)·sin(πz/12)/(π²z²). Near
// zero it returns the limit 1 to avoid 0/0. At |z| ≥ 12 it is zero.
double lanczos(double z)
{
    if (std::fabs(z) < 1e-12)
        return 1.0;
    if (std::fabs(z) >= 12.0)
        return 0.0;
    return 12.0 * std::sin(kPi * z) * std::sin(kPi * z / 12.0) / (kPi * kPi * z * z);
}

// Output m of a resampler lies one input sample behind the input time m * in / out;
// samples before the start are silence. Evaluated directly in double precision.
double referenceOutput(const std::vector<float>& input, std::int64_t m, std::int64_t inRate, std::int64_t outRate)
{
    // For m = 10 at 44100→48000: t = 9.1875 − 1 = 8.1875, first = 8 − 12 = −4. The taps then run
    // over s = 0..21, clipped at the input's end.
    const double t = static_cast<double>(m) * static_cast<double>(inRate) / static_cast<double>(outRate) - 1.0;
    const auto first = static_cast<std::int64_t>(std::floor(t)) - 12;
    double sum = 0.0;
    for (std::int64_t s = std::max<std::int64_t>(first, 0); s <= first + 25 && s < static_cast<std::int64_t>(input.size());
         ++s)
        sum += static_cast<double>(input[static_cast<std::size_t>(s)]) * lanczos(static_cast<double>(s) - t);
    return sum;
}

// Outputs that n input samples allow: every m whose time lies more than 13 inputs back.
std::int64_t outputsAvailable(std::int64_t inputs, std::int64_t inRate, std::int64_t outRate)
{
    const std::int64_t g = std::gcd(inRate, outRate);
    const std::int64_t unit = outRate / g;
    const std::int64_t step = inRate / g;
    // An output m is available when m·step < room. At 44100→48000 the gcd is 300, unit = 160 and
    // step = 147. With 2000 inputs, room = 1987·160 = 317920, giving ceil(317920/147) = 2163
    // outputs.
    const std::int64_t room = (inputs - 13) * unit;
    return room <= 0 ? 0 : (room + step - 1) / step;
}

struct PhaseCase
{
    const char* name;
    float inputRate;
    float outputRate;
    // inputStep is outRate/gcd and outputStep is inRate/gcd: 48000→44100 has gcd 300, giving 147
    // and 160.
    std::int64_t inputStep;
    std::int64_t outputStep;
};

std::ostream& operator<<(std::ostream& os, const PhaseCase& c)
{
    return os << c.name;
}

class LanczosPhases : public ::testing::TestWithParam<PhaseCase>
{
};

TEST_P(LanczosPhases, StepsComeFromTheRatesGreatestCommonDivisor)
{
    const PhaseCase& c = GetParam();
    auto resampler = std::make_unique<Resampler>(c.inputRate, c.outputRate);
    EXPECT_EQ(resampler->GetInputStep(), c.inputStep);
    EXPECT_EQ(resampler->GetOutputStep(), c.outputStep);
    // The phase unit is expected to equal the input step in every case.
    EXPECT_EQ(resampler->GetPhaseUnit(), c.inputStep);
}

// 44100.5 truncates to 44100, so that case expects the same steps as Down48kTo44k1.
INSTANTIATE_TEST_SUITE_P(LanczosResampler, LanczosPhases,
                         ::testing::Values(PhaseCase{"Down48kTo44k1", 48000.0f, 44100.0f, 147, 160},
                                           PhaseCase{"Up44k1To48k", 44100.0f, 48000.0f, 160, 147},
                                           PhaseCase{"Down96kTo44k1", 96000.0f, 44100.0f, 147, 320},
                                           PhaseCase{"EqualRates", 48000.0f, 48000.0f, 1, 1},
                                           PhaseCase{"FractionalRateIsTruncated", 48000.0f, 44100.5f, 147, 160}),
                         [](const ::testing::TestParamInfo<PhaseCase>& p) { return p.param.name; });

TEST(LanczosResampler, FractionalRateWarnsOnStandardError)
{
    ::testing::internal::CaptureStderr();
    auto resampler = std::make_unique<Resampler>(44100.5f, 48000.0f);
    const std::string written = ::testing::internal::GetCapturedStderr();
    // The exact warning text. The truncated rate still gives the 147 step of 44100→48000.
    EXPECT_EQ(written, "Expected long-like sample rate; got 44100.5 instead! Truncating...\n");
    EXPECT_EQ(resampler->GetOutputStep(), 147);

    ::testing::internal::CaptureStderr();
    auto whole = std::make_unique<Resampler>(44100.0f, 48000.0f);
    // A whole rate writes nothing to standard error.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(LanczosResampler, RejectsRatesBelowOneHertzOrNotFinite)
{
    // Zero, below one, negative, NaN and infinity are each rejected as either the input or the
    // output rate.
    for (float bad : {0.0f, 0.5f, -44100.0f, std::numeric_limits<float>::quiet_NaN(),
                      std::numeric_limits<float>::infinity()})
    {
        EXPECT_THROW(std::make_unique<Resampler>(bad, 48000.0f), std::invalid_argument) << bad;
        EXPECT_THROW(std::make_unique<Resampler>(48000.0f, bad), std::invalid_argument) << bad;
    }
}

struct RatePair
{
    const char* name;
    std::int64_t inRate;
    std::int64_t outRate;
};

std::ostream& operator<<(std::ostream& os, const RatePair& c)
{
    return os << c.name;
}

// Covers up- and downsampling, a ratio of 24 (192k→8k) and equal rates, whose steps are both 1.
const RatePair kRatePairs[] = {
    {"Up44k1To48k", 44100, 48000}, {"Down48kTo44k1", 48000, 44100}, {"Up48kTo96k", 48000, 96000},
    {"Down96kTo48k", 96000, 48000}, {"Up22k05To48k", 22050, 48000}, {"Down192kTo8k", 192000, 8000},
    {"EqualRates", 44100, 44100},
};

class LanczosRates : public ::testing::TestWithParam<RatePair>
{
};

// Feeding and draining in uneven pieces, with the phases renormalised now and then, gives
// the windowed-sinc interpolation at the exact output times.
TEST_P(LanczosRates, OutputMatchesDirectWindowedSincInterpolation)
{
    const RatePair& c = GetParam();
    const std::vector<float> input = noise(20000, 7);
    auto resampler = std::make_unique<Resampler>(static_cast<float>(c.inRate), static_cast<float>(c.outRate));

    std::mt19937 rng(3);
    // One distribution gives the write lengths, the pop limits and the renormalising choice. A
    // draw divisible by 3 renormalises, about one time in three.
    std::uniform_int_distribution<std::size_t> piece(1, 700);
    std::vector<float> output;
    std::vector<float> scratch(4000);
    float* out[1] = {scratch.data()};
    std::size_t written = 0;
    while (written < input.size())
    {
        const std::size_t n = std::min(piece(rng), input.size() - written);
        resampler->WriteInput(input.data() + written, n);
        written += n;
        const std::size_t popped = resampler->PopBlock(out, std::min(piece(rng), scratch.size()));
        output.insert(output.end(), scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(popped));
        if (piece(rng) % 3 == 0)
            resampler->RenormalizePhases();
    }
    // Drains until empty, since pops during feeding may have asked for less than was available.
    for (std::size_t popped; (popped = resampler->PopBlock(out, scratch.size())) > 0;)
        output.insert(output.end(), scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(popped));

    // The count must match exactly. The samples may differ from the double reference by at most
    // 2e-5.
    ASSERT_EQ(static_cast<std::int64_t>(output.size()),
              outputsAvailable(static_cast<std::int64_t>(input.size()), c.inRate, c.outRate));
    for (std::size_t m = 0; m < output.size(); ++m)
        ASSERT_NEAR(output[m], referenceOutput(input, static_cast<std::int64_t>(m), c.inRate, c.outRate), 2e-5)
            << "output " << m;
}

// Writing what InputNeededFor asks for is always enough for that many outputs.
TEST_P(LanczosRates, InputNeededForIsEnough)
{
    const RatePair& c = GetParam();
    auto resampler = std::make_unique<Resampler>(static_cast<float>(c.inRate), static_cast<float>(c.outRate));
    const std::vector<float> input = noise(40000, 11); // 1290 outputs at up to 24 inputs each
    std::vector<float> scratch(600);
    float* out[1] = {scratch.data()};
    std::size_t offset = 0;
    for (std::size_t wanted : {1u, 15u, 512u, 3u, 558u, 1u, 200u})
    {
        // Writes exactly the asked amount, then requires a pop of exactly `wanted`. Renormalising
        // between rounds checks that the answer still holds afterwards.
        const std::size_t needed = resampler->InputNeededFor(wanted);
        // Stops the test before it could read past the end of the input.
        ASSERT_LE(offset + needed, input.size());
        resampler->WriteInput(input.data() + offset, needed);
        offset += needed;
        ASSERT_EQ(resampler->PopBlock(out, wanted), wanted) << "after asking for " << wanted;
        resampler->RenormalizePhases();
    }
}

// Integer phases: after a million samples the number of outputs is still exactly the
// number of output times that fit, with no drift.
TEST_P(LanczosRates, LongRunsProduceExactlyTheOutputsThatFit)
{
    const RatePair& c = GetParam();
    auto resampler = std::make_unique<Resampler>(static_cast<float>(c.inRate), static_cast<float>(c.outRate));
    const std::vector<float> block = noise(4096, 5);
    // Leaves room for one block's outputs at a ratio of up to 24, so here the buffer never cuts a
    // pop short.
    std::vector<float> scratch(4096 * 24 + 64);
    float* out[1] = {scratch.data()};
    std::int64_t written = 0;
    std::int64_t produced = 0;
    // 250 × 4096 = 1,024,000 input samples.
    for (int i = 0; i < 250; ++i) // a million input samples
    {
        resampler->WriteInput(block.data(), block.size());
        written += static_cast<std::int64_t>(block.size());
        produced += static_cast<std::int64_t>(resampler->PopBlock(out, scratch.size()));
        resampler->RenormalizePhases();
    }
    // Equality, not closeness: any phase drift would change the count.
    EXPECT_EQ(produced, outputsAvailable(written, c.inRate, c.outRate));
}

INSTANTIATE_TEST_SUITE_P(LanczosResampler, LanczosRates, ::testing::ValuesIn(kRatePairs),
                         [](const ::testing::TestParamInfo<RatePair>& p) { return p.param.name; });

TEST(LanczosResampler, PopBlockNeverProducesMoreThanAsked)
{
    // At 24× up, 1000 inputs allow (1000 − 13)·24 = 23688 outputs, far more than the 10 asked for.
    auto resampler = std::make_unique<Resampler>(8000.0f, 192000.0f);
    const std::vector<float> input = noise(1000, 1);
    resampler->WriteInput(input.data(), input.size());
    // The value 123 marks untouched slots, so any write past the tenth shows.
    std::vector<float> scratch(100, 123.0f);
    float* out[1] = {scratch.data()};
    EXPECT_EQ(resampler->PopBlock(out, 10), 10u);
    for (std::size_t i = 10; i < scratch.size(); ++i)
        ASSERT_EQ(scratch[i], 123.0f) << i;
}

TEST(LanczosResampler, ChannelsAreConvertedIndependently)
{
    const std::vector<float> left = noise(3000, 21);
    const std::vector<float> right = noise(3000, 22);
    // The stereo output must equal two separate mono runs bit for bit.
    auto stereo = std::make_unique<dsp::LanczosResampler<float, 2, 12>>(48000.0f, 44100.0f);
    auto monoLeft = std::make_unique<Resampler>(48000.0f, 44100.0f);
    auto monoRight = std::make_unique<Resampler>(48000.0f, 44100.0f);
    const float* inputs[2] = {left.data(), right.data()};
    stereo->WriteInput(inputs, left.size());
    monoLeft->WriteInput(left.data(), left.size());
    monoRight->WriteInput(right.data(), right.size());

    std::vector<float> s0(4000), s1(4000), m0(4000), m1(4000);
    float* stereoOut[2] = {s0.data(), s1.data()};
    float* leftOut[1] = {m0.data()};
    float* rightOut[1] = {m1.data()};
    const std::size_t n = stereo->PopBlock(stereoOut, 4000);
    ASSERT_EQ(monoLeft->PopBlock(leftOut, 4000), n);
    ASSERT_EQ(monoRight->PopBlock(rightOut, 4000), n);
    // 3000 inputs at 48000→44100 allow ceil(2987·147/160) = 2745 outputs, so the comparison covers
    // real data.
    ASSERT_GT(n, 2700u);
    for (std::size_t i = 0; i < n; ++i)
    {
        ASSERT_EQ(s0[i], m0[i]) << i;
        ASSERT_EQ(s1[i], m1[i]) << i;
    }
}

// Each test runs in its own process under ctest, so here the kernel tables do not exist
// yet: several threads construct their first resamplers at the same moment and each must
// see complete tables (a thread that used half-built tables would produce other output).
TEST(LanczosResampler, ConcurrentFirstConstructionsSeeCompleteTables)
{
    constexpr int kThreads = 8;
    const std::vector<float> input = noise(2000, 9);

    std::mutex mutex;
    std::condition_variable go;
    int waiting = 0;
    bool start = false;
    std::vector<std::vector<float>> outputs(kThreads, std::vector<float>(3000));
    std::vector<std::size_t> counts(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            {
                std::unique_lock<std::mutex> lock(mutex);
                // A barrier: each thread counts itself and then waits for start. The same
                // condition variable wakes the main thread, which waits for all eight.
                ++waiting;
                go.notify_all();
                go.wait(lock, [&] { return start; });
            }
            auto resampler = std::make_unique<Resampler>(44100.0f, 48000.0f);
            resampler->WriteInput(input.data(), input.size());
            float* out[1] = {outputs[static_cast<std::size_t>(t)].data()};
            counts[static_cast<std::size_t>(t)] = resampler->PopBlock(out, 3000);
        });
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Start is set only once every thread is waiting, so the constructions begin together.
        go.wait(lock, [&] { return waiting == kThreads; });
        start = true;
    }
    // Notified after the lock is released, so the woken threads can take it at once.
    go.notify_all();
    for (auto& thread : threads)
        thread.join();

    ASSERT_TRUE(Resampler::TablesInitialized());
    for (int t = 0; t < kThreads; ++t)
    {
        const auto& output = outputs[static_cast<std::size_t>(t)];
        // 2000 inputs at 44100→48000 allow 2163 outputs, within each thread's buffer of 3000.
        ASSERT_EQ(static_cast<std::int64_t>(counts[static_cast<std::size_t>(t)]), outputsAvailable(2000, 44100, 48000));
        for (std::size_t m = 0; m < counts[static_cast<std::size_t>(t)]; ++m)
            ASSERT_NEAR(output[m], referenceOutput(input, static_cast<std::int64_t>(m), 44100, 48000), 2e-5)
                << "thread " << t << " output " << m;
    }
}
} // namespace
