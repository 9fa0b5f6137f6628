// Models whose weights are set by formula, run by the real engine, and the demo
// assets tool run as a real process into a temporary folder.
#include "constructed_models.h"
#include "test_support.h"

#include "nam/fast_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <ostream>
#include <sys/wait.h>

namespace nam::test
{
namespace
{
using nlohmann::json;
namespace fs = std::filesystem;
using testing::gain_wavenet;
using testing::overdrive_wavenet;

constexpr double pi = 3.14159265358979323846;

// Builds the model and calls Reset at 48 kHz with the largest block the caller will run, before
// any processing.
std::unique_ptr<DSP> load(const json& model, int max_block)
{
    std::unique_ptr<DSP> dsp = get_dsp(model);
    dsp->Reset(48000.0, max_block);
    return dsp;
}

std::vector<float> run(DSP& model, const std::vector<float>& input, int block)
{
    // A one-channel wrapper: the input becomes the only channel, and .at(0) takes the only output.
    return run_in_blocks(model, {input}, block).at(0);
}

// Unlike the helper in click_measure.h, the sample rate here is fixed at 48 kHz.
std::vector<float> sine(double hz, double amplitude, long frames)
{
    std::vector<float> s(static_cast<size_t>(frames));
    for (long t = 0; t < frames; ++t)
        s[static_cast<size_t>(t)] = static_cast<float>(amplitude * std::sin(2.0 * pi * hz * static_cast<double>(t) / 48000.0));
    return s;
}

// Amplitude of the `hz` component over the last `span` samples.
double amplitude_at(const std::vector<float>& signal, double hz, long span)
{
    // A single-bin DFT: the last span samples are correlated with a complex exponential at hz. A
    // sine of amplitude A over whole cycles gives |sum| = A × span / 2, so the result is A. span
    // must not exceed the signal's length.
    std::complex<double> sum = 0.0;
    const long end = static_cast<long>(signal.size());
    for (long t = end - span; t < end; ++t)
        sum += static_cast<double>(signal[static_cast<size_t>(t)]) *
               std::polar(1.0, -2.0 * pi * hz * static_cast<double>(t) / 48000.0);
    return 2.0 * std::abs(sum) / static_cast<double>(span);
}

// Amplitude ratio in dB, so a ratio of 2 is about 6.02 dB.
double decibels(double ratio) { return 20.0 * std::log10(ratio); }


// --- gain -------------------------------------------------------------------

struct GainCase
{
    double gain;
    int block;
};

// Lets gtest print each case readably in failure output.
std::ostream& operator<<(std::ostream& out, const GainCase& c)
{
    return out << "gain " << c.gain << ", block " << c.block;
}

class ConstructedGain : public ::testing::TestWithParam<GainCase>
{
};

TEST_P(ConstructedGain, OutputIsGainTimesInputFromTheFirstSample)
{
    const GainCase c = GetParam();
    auto model = load(gain_wavenet(c.gain, 48000.0), c.block);
    std::vector<float> input = test_signal(3000, 7);
    input[0] = 0.75f; // an impulse-like start shows any latency at once
    const std::vector<float> output = run(*model, input, c.block);
    const float g = static_cast<float>(c.gain);
    for (size_t t = 0; t < input.size(); ++t)
    {
        const float expected = g * input[t];
        // The tolerance is relative, so gain 0 requires every output to be exactly zero.
        ASSERT_NEAR(output[t], expected, 1e-6f * std::fabs(expected)) << "frame " << t;
    }
}

// Block sizes range from 1 to 4096, larger than the 3000-sample input, and include the
// non-power-of-two 257.
INSTANTIATE_TEST_SUITE_P(GainsAndBlocks, ConstructedGain,
                         ::testing::Values(GainCase{1.0, 1}, GainCase{0.5, 32}, GainCase{-2.0, 64},
                                           GainCase{3.25, 257}, GainCase{0.0, 16}, GainCase{1e-3, 4096}));

TEST(ConstructedGain, CarriesTheSampleRateItWasMadeFor)
{
    // The rate given to the constructor is reported as the model's expected sample rate.
    EXPECT_EQ(get_dsp(gain_wavenet(2.0, 44100.0))->GetExpectedSampleRate(), 44100.0);
    EXPECT_EQ(get_dsp(overdrive_wavenet(2.0, 0.5, 96000.0))->GetExpectedSampleRate(), 96000.0);
}

struct BadArguments
{
    const char* what;
    double gain_or_drive;
    double level;
    double sample_rate;
    // Picks which constructor the row is for. The level is unused for the gain model.
    bool overdrive;
};

std::ostream& operator<<(std::ostream& out, const BadArguments& c) { return out << c.what; }

class ConstructedModelArguments : public ::testing::TestWithParam<BadArguments>
{
};

TEST_P(ConstructedModelArguments, AreRejectedBeforeAnyModelIsMade)
{
    const BadArguments c = GetParam();
    if (c.overdrive)
        EXPECT_THROW(overdrive_wavenet(c.gain_or_drive, c.level, c.sample_rate), std::invalid_argument) << c.what;
    else
        EXPECT_THROW(gain_wavenet(c.gain_or_drive, c.sample_rate), std::invalid_argument) << c.what;
}

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
// Gain 0 and gain -2 are valid elsewhere in this file, but a drive of 0 or below is refused. NaN
// and infinity are refused in every argument tried.
INSTANTIATE_TEST_SUITE_P(
    Table, ConstructedModelArguments,
    ::testing::Values(BadArguments{"gain NaN", nan, 0, 48000, false}, BadArguments{"gain inf", inf, 0, 48000, false},
                      BadArguments{"rate 0", 1, 0, 0, false}, BadArguments{"rate negative", 1, 0, -48000, false},
                      BadArguments{"rate NaN", 1, 0, nan, true}, BadArguments{"drive 0", 0, 1, 48000, true},
                      BadArguments{"drive negative", -3, 1, 48000, true}, BadArguments{"drive inf", inf, 1, 48000, true},
                      BadArguments{"level NaN", 2, nan, 48000, true}));

// --- overdrive ----------------------------------------------------------------

struct DriveCase
{
    double drive;
    double level;
};

std::ostream& operator<<(std::ostream& out, const DriveCase& c)
{
    return out << "drive " << c.drive << ", level " << c.level;
}

class ConstructedOverdrive : public ::testing::TestWithParam<DriveCase>
{
};

TEST_P(ConstructedOverdrive, ConstantInputSettlesAtLevelTimesTanhOfDriveTimesInput)
{
    const DriveCase c = GetParam();
    auto model = load(overdrive_wavenet(c.drive, c.level, 48000.0), 64);
    // Steps from -1 to 1, each held long enough for both filters to settle.
    constexpr long hold = 400;
    std::vector<float> input;
    // 21 steps from -1.0 to 1.0, each held for 400 samples: 8400 samples in all.
    for (int step = -10; step <= 10; ++step)
        input.insert(input.end(), hold, static_cast<float>(step) / 10.0f);
    const std::vector<float> output = run(*model, input, 64);
    // Checks the last sample of each hold (399, 799, ...), after the filters have settled.
    for (long end = hold - 1; end < static_cast<long>(input.size()); end += hold)
    {
        const double x = input[static_cast<size_t>(end)];
        const double expected = c.level * std::tanh(c.drive * x);
        // Half of the tolerance scales with the level, and 1e-6 is absolute.
        EXPECT_NEAR(output[static_cast<size_t>(end)], expected, 2e-6 * std::fabs(c.level) + 1e-6) << "x = " << x;
    }
}

TEST_P(ConstructedOverdrive, IsOddSymmetric)
{
    const DriveCase c = GetParam();
    std::vector<float> input = test_signal(4000, 3);
    for (float& v : input)
        v *= 1.5f;
    std::vector<float> negated = input;
    for (float& v : negated)
        v = -v;
    const json model = overdrive_wavenet(c.drive, c.level, 48000.0);
    // Two freshly loaded models, so no state carries from one run into the other.
    const std::vector<float> up = run(*load(model, 128), input, 128);
    const std::vector<float> down = run(*load(model, 128), negated, 128);
    for (size_t t = 0; t < up.size(); ++t)
        ASSERT_NEAR(down[t], -up[t], 1e-6 * std::fabs(c.level)) << "frame " << t;
}

TEST_P(ConstructedOverdrive, NeverExceedsLevelAndReachesItWhenDrivenHard)
{
    const DriveCase c = GetParam();
    for (bool fast : {false, true})
    {
        FastTanhScope scope(fast);
        // Built inside the scope, so the model takes the tanh chosen for this pass and keeps it.
        auto model = load(overdrive_wavenet(c.drive, c.level, 48000.0), 64);
        // A loud low note with a full-scale square burst in the middle.
        std::vector<float> input = sine(110.0, 0.9, 9600);
        for (size_t t = 4000; t < 6000; ++t)
            input[t] = (t / 200) % 2 == 0 ? 1.0f : -1.0f;
        for (float& v : input)
            v *= static_cast<float>(20.0 / c.drive); // hard enough at any drive
        const std::vector<float> output = run(*model, input, 64);
        double peak = 0.0;
        for (float v : output)
            peak = std::max(peak, static_cast<double>(std::fabs(v)));
        // The rational tanh overshoots 1 by under 1 % at large arguments.
        const double allowed = std::fabs(c.level) * (fast ? 1.01 : 1.0 + 1e-6);
        EXPECT_LE(peak, allowed) << (fast ? "fast tanh" : "exact tanh");
        // The peak must also come within 3 % of the level, showing the saturation is reached.
        EXPECT_GE(peak, 0.97 * std::fabs(c.level)) << (fast ? "fast tanh" : "exact tanh");
    }
}

INSTANTIATE_TEST_SUITE_P(DrivesAndLevels, ConstructedOverdrive,
                         ::testing::Values(DriveCase{4.0, 0.5}, DriveCase{1.0, 1.0}, DriveCase{10.0, 0.25},
                                           DriveCase{0.5, 2.0}));

TEST(ConstructedOverdrive, BlockSizeDoesNotChangeTheOutput)
{
    // The lift filter looks back further than the smaller blocks are long.
    const json model = overdrive_wavenet(4.0, 0.5, 48000.0);
    const std::vector<float> input = test_signal(2000, 11);
    // A single 2000-sample block is the reference. Each split run must match it to a relative
    // difference below 1e-6.
    const std::vector<float> whole = run(*load(model, 2000), input, 2000);
    // The sizes include 1, a size that does not divide 2000, and the sizes on both sides of 96.
    for (int block : {1, 17, 64, 95, 96, 97})
    {
        const std::vector<float> split = run(*load(model, block), input, block);
        EXPECT_LT(max_relative_difference({split}, {whole}), 1e-6) << "block " << block;
    }
}

// Small signals keep tanh linear, so the measured gain is drive × level × the
// two filters' response.
struct ToneCase
{
    double hz;
    double min_db; // relative to drive × level
    double max_db;
};

std::ostream& operator<<(std::ostream& out, const ToneCase& c) { return out << c.hz << " Hz"; }

class OverdriveSmallSignal : public ::testing::TestWithParam<ToneCase>
{
};

TEST_P(OverdriveSmallSignal, FollowsTheMidLiftAndHighCut)
{
    const ToneCase c = GetParam();
    // Amplitude 1e-4 keeps tanh in its linear part.
    const double drive = 4.0, level = 0.5, amplitude = 1e-4;
    auto model = load(overdrive_wavenet(drive, level, 48000.0), 256);
    // 19200 samples are run, and only the last 9600 are measured, after the filters settle. Every
    // tested frequency fits whole cycles into 9600 samples; for example, 20 Hz gives 4.
    const std::vector<float> output = run(*model, sine(c.hz, amplitude, 19200), 256);
    // The gain is measured relative to drive × level, so 0 dB means the filters pass the tone
    // unchanged.
    const double gain_db = decibels(amplitude_at(output, c.hz, 9600) / (amplitude * drive * level));
    EXPECT_GE(gain_db, c.min_db) << c.hz << " Hz";
    EXPECT_LE(gain_db, c.max_db) << c.hz << " Hz";
}

INSTANTIATE_TEST_SUITE_P(Frequencies, OverdriveSmallSignal,
                         ::testing::Values(ToneCase{20.0, -0.5, 0.5},    // bass: close to the plain drive
                                           ToneCase{400.0, 5.0, 7.5},    // mids: lifted about 6 dB
                                           ToneCase{1000.0, 4.5, 7.0},   //
                                           ToneCase{5000.0, -9.0, -4.0}, // high cut starts
                                           ToneCase{12000.0, -80.0, -30.0}));

// --- the demo assets tool -----------------------------------------------------

struct ToolRun
{
    int exit_code;
    std::string err;
};

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as raw bytes.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

ToolRun run_tool(const TempDir& dir, const std::string& arguments)
{
    // The arguments go to the shell unquoted, so callers quote their own arguments. stdout and
    // stderr go to files inside the folder.
    const std::string command = "cd " + quoted(dir.path().string()) + " && " + quoted(VANTOLI_DEMO_ASSETS_TOOL) +
                                " " + arguments + " > stdout 2> stderr";
    const int status = std::system(command.c_str());
    // A run that did not exit normally, such as one killed by a signal, reports -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(dir / "stderr")};
}

std::uint32_t u32(const std::string& b, size_t at)
{
    // Little-endian, as WAV uses: bytes 10 00 00 00 give 16. .at throws if the four bytes pass the
    // end.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b.at(at))) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b.at(at + 1))) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b.at(at + 2))) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b.at(at + 3))) << 24;
}

std::uint16_t u16(const std::string& b, size_t at)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b.at(at)) |
                                      static_cast<unsigned char>(b.at(at + 1)) << 8);
}

struct WavChunks
{
    // A body offset of 0 cannot be a real chunk body, because chunks start at byte 12 or later.
    size_t fmt = 0, data = 0; // offsets of the chunk bodies, 0 when absent
    std::uint32_t fmt_size = 0, data_size = 0;
};

WavChunks find_chunks(const std::string& bytes)
{
    WavChunks chunks;
    // Starts after the 12-byte RIFF header, and stops once fewer than 8 header bytes remain.
    for (size_t at = 12; at + 8 <= bytes.size();)
    {
        const std::string id = bytes.substr(at, 4);
        const std::uint32_t size = u32(bytes, at + 4);
        if (id == "fmt ")
            chunks = {at + 8, chunks.data, size, chunks.data_size};
        if (id == "data")
            chunks = {chunks.fmt, at + 8, chunks.fmt_size, size};
        // Bodies are padded to an even length. A 17-byte chunk at 12 puts the next one at 12 + 8 +
        // 17 + 1 = 38.
        at += 8 + size + (size & 1u);
    }
    return chunks;
}

TEST(DemoAssetsTool, WritesALoadableChainWithAbsolutePathsIntoANewFolder)
{
    TempDir dir;
    // The output folder has a space in its name and a parent that does not yet exist.
    ASSERT_EQ(run_tool(dir, "'demo out/assets'").exit_code, 0) << read_file(dir / "stderr");
    // Canonical form, so the absolute paths in chain.json match even if the temporary folder is
    // reached through a symbolic link.
    const fs::path out = fs::weakly_canonical(dir.path()) / "demo out" / "assets";

    const json chain = json::parse(read_file(out / "chain.json"));
    ASSERT_EQ(chain.at("slots").size(), 2u);
    EXPECT_EQ(chain["slots"][0]["path"], (out / "demo-drive.nam").string());
    EXPECT_EQ(chain["slots"][0]["name"], "Vantoli Demo Drive");
    EXPECT_EQ(chain["slots"][1]["path"], (out / "demo-cab.wav").string());
    EXPECT_EQ(chain["slots"][1]["name"], "Demo Cab");
    // No chain.json.tmp may be left beside the result.
    EXPECT_FALSE(fs::exists(out / "chain.json.tmp"));

    dspData data;
    // Loading through the recorded path also fills data with the sample rate and metadata.
    std::unique_ptr<DSP> drive = get_dsp(fs::path(chain["slots"][0]["path"].get<std::string>()), data);
    EXPECT_EQ(data.expected_sample_rate, 48000.0);
    EXPECT_EQ(data.metadata.at("name"), "Vantoli Demo Drive");
    EXPECT_EQ(data.metadata.at("modeled_by"), "Vantoli");
    EXPECT_EQ(data.metadata.at("gear_type"), "amp");

    // A -6 dBFS note comes out clipped: louder on average relative to its peak.
    drive->Reset(48000.0, 512);
    const std::vector<float> note = sine(196.0, 0.5, 9600);
    const std::vector<float> output = run(*drive, note, 512);
    // Both amplitudes come from the last 4800 samples, past any settling.
    const double in_amp = amplitude_at(note, 196.0, 4800), out_amp = amplitude_at(output, 196.0, 4800);
    double peak = 0.0;
    for (size_t t = 4800; t < output.size(); ++t)
        peak = std::max(peak, static_cast<double>(std::fabs(output[t])));
    EXPECT_GT(out_amp, in_amp * 0.8);
    // For a pure sine, fundamental / peak is 1. Clipping toward a square raises it toward 4/π ≈
    // 1.27, so above 1.1 shows clipping.
    EXPECT_GT(out_amp / peak, 1.1) << "a clipped sine's fundamental exceeds its peak";
}

TEST(DemoAssetsTool, WritesTheCabinetAsA48kMonoFloatWaveWithABandPassResponse)
{
    TempDir dir;
    ASSERT_EQ(run_tool(dir, "assets").exit_code, 0) << read_file(dir / "stderr");
    const std::string bytes = read_file(dir / "assets" / "demo-cab.wav");
    ASSERT_GE(bytes.size(), 44u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    // The RIFF size field counts every byte after the first 8.
    EXPECT_EQ(u32(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(bytes.substr(8, 4), "WAVE");

    const WavChunks chunks = find_chunks(bytes);
    ASSERT_NE(chunks.fmt, 0u);
    ASSERT_NE(chunks.data, 0u);
    ASSERT_GE(chunks.fmt_size, 16u);
    EXPECT_EQ(u16(bytes, chunks.fmt), 3) << "IEEE float";
    EXPECT_EQ(u16(bytes, chunks.fmt + 2), 1) << "channels";
    EXPECT_EQ(u32(bytes, chunks.fmt + 4), 48000u);
    // Mono 32-bit at 48 kHz is 192000 bytes per second.
    EXPECT_EQ(u32(bytes, chunks.fmt + 8), 48000u * 4u) << "bytes per second";
    EXPECT_EQ(u16(bytes, chunks.fmt + 12), 4) << "block align";
    EXPECT_EQ(u16(bytes, chunks.fmt + 14), 32) << "bits";
    // The data chunk must run exactly to the end of the file.
    ASSERT_EQ(chunks.data + chunks.data_size, bytes.size());
    ASSERT_EQ(chunks.data_size % 4, 0u);

    const size_t frames = chunks.data_size / 4;
    // 4096 to 8192 frames is about 85 to 171 ms at 48 kHz.
    EXPECT_GE(frames, 4096u);
    EXPECT_LE(frames, 8192u);
    std::vector<float> ir(frames);
    std::memcpy(ir.data(), bytes.data() + chunks.data, chunks.data_size);
    for (float v : ir)
        ASSERT_TRUE(std::isfinite(v));
    EXPECT_EQ(ir.back(), 0.0f) << "the tail fades out completely";

    // The impulse response's gain at hz, in dB: a single-bin DFT over the whole response.
    const auto response_db = [&](double hz) {
        std::complex<double> sum = 0.0;
        for (size_t n = 0; n < ir.size(); ++n)
            sum += static_cast<double>(ir[n]) * std::polar(1.0, -2.0 * pi * hz * static_cast<double>(n) / 48000.0);
        return decibels(std::abs(sum));
    };
    double loudest_mid = -1e9;
    // Sweeps 200 to 4000 Hz in 1/24-octave steps, about 104 points.
    for (double hz = 200.0; hz <= 4000.0; hz *= std::pow(2.0, 1.0 / 24.0))
        loudest_mid = std::max(loudest_mid, response_db(hz));
    // The loudest point in that band must lie within 1 dB of unity gain.
    EXPECT_NEAR(loudest_mid, 0.0, 1.0) << "the loudest frequency sits in the guitar band at about 0 dB";
    EXPECT_LT(response_db(30.0), -20.0);
    EXPECT_LT(response_db(12000.0), -30.0);
    EXPECT_LT(response_db(18000.0), -40.0);
}

struct BadRun
{
    const char* what;
    std::string arguments;
    int exit_code;
    const char* message;
};

std::ostream& operator<<(std::ostream& out, const BadRun& c) { return out << c.what; }

class DemoAssetsToolErrors : public ::testing::TestWithParam<BadRun>
{
};

TEST_P(DemoAssetsToolErrors, ExitNonZeroWithAMessage)
{
    const BadRun c = GetParam();
    TempDir dir;
    // A plain file, so a folder path beneath it cannot be created.
    std::ofstream(dir / "blocker") << "a file, not a folder";
    const ToolRun result = run_tool(dir, c.arguments);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.what;
    // The message only has to appear somewhere in stderr.
    EXPECT_NE(result.err.find(c.message), std::string::npos) << c.what << ": " << result.err;
}

// Usage errors exit with 2; a folder that cannot be created exits with 1. "''" passes one empty
// argument through the shell.
INSTANTIATE_TEST_SUITE_P(Table, DemoAssetsToolErrors,
                         ::testing::Values(BadRun{"no folder", "", 2, "usage: vantoli-demo-assets OUT_DIR"},
                                           BadRun{"two folders", "a b", 2, "usage: vantoli-demo-assets OUT_DIR"},
                                           BadRun{"empty folder name", "''", 2, "usage: vantoli-demo-assets OUT_DIR"},
                                           BadRun{"folder under a file", "blocker/assets", 1, "vantoli-demo-assets: "}));
} // namespace
} // namespace nam::test
