// The vantoli-nam command line, run as a real process on real files.
#include "model_generator.h"
#include "test_support.h"
#include "tiny_models.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sys/wait.h>

namespace nam::test
{
namespace
{
using nlohmann::json;
namespace fs = std::filesystem;

// What one run of the tool left behind: its exit code and the full stdout and stderr text.
struct Result
{
    // Holds -1 when the process did not exit normally, for example after a signal.
    int exit_code;
    std::string out;
    std::string err;
};

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs the tool through the shell with the arguments as given, so callers quote paths themselves.
// Both streams go to files in the directory and are read back afterwards, and each run overwrites
// the previous one.
Result run(const TempDir& dir, const std::string& arguments)
{
    // Single quotes protect the paths only while the paths themselves contain no single quote.
    const std::string command = std::string("'") + VANTOLI_NAM_TOOL + "' " + arguments + " > '" +
                                (dir / "stdout").string() + "' 2> '" + (dir / "stderr").string() + "'";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(dir / "stdout"), read_file(dir / "stderr")};
}

// Writes the canonical 44-byte PCM header and then the samples, in host byte order, which matches
// the little-endian WAV layout on little-endian hosts. For 1000 stereo frames: 2000 samples, so
// bytes is 4000 and the RIFF size is 4036.
void write_pcm16(const fs::path& path, int channels, const std::vector<std::int16_t>& interleaved, int rate)
{
    std::ofstream out(path, std::ios::binary);
    const auto put32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto put16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const std::uint32_t bytes = static_cast<std::uint32_t>(interleaved.size() * 2);
    out.write("RIFF", 4);
    put32(36 + bytes);
    out.write("WAVEfmt ", 8);
    put32(16);
    put16(1);
    put16(static_cast<std::uint16_t>(channels));
    put32(static_cast<std::uint32_t>(rate));
    // Byte rate and block align follow from two bytes per 16-bit sample.
    put32(static_cast<std::uint32_t>(rate * channels * 2));
    put16(static_cast<std::uint16_t>(channels * 2));
    put16(16);
    out.write("data", 4);
    put32(bytes);
    out.write(reinterpret_cast<const char*>(interleaved.data()), bytes);
}

// Reads back the tool's float output: channels, rate and samples.
struct FloatWav
{
    int channels = 0;
    int rate = 0;
    std::vector<float> samples;
};

// Reads fixed offsets of the canonical layout, so it expects a 16-byte fmt chunk followed directly
// by the data chunk. A file shorter than 44 bytes gives zero channels and no samples, which then
// fails the callers' size checks.
FloatWav read_float_wav(const fs::path& path)
{
    const std::string bytes = read_file(path);
    FloatWav wav;
    if (bytes.size() < 44)
        return wav;
    std::uint16_t format = 0, channels = 0;
    std::uint32_t rate = 0, size = 0;
    std::memcpy(&format, bytes.data() + 20, 2);
    std::memcpy(&channels, bytes.data() + 22, 2);
    std::memcpy(&rate, bytes.data() + 24, 4);
    std::memcpy(&size, bytes.data() + 40, 4);
    // Format code 3 is IEEE float, the only output form the tests accept.
    EXPECT_EQ(format, 3);
    wav.channels = channels;
    wav.rate = static_cast<int>(rate);
    // Four bytes per float sample, so a data size of 4000 gives 1000 samples.
    wav.samples.resize(size / 4);
    std::memcpy(wav.samples.data(), bytes.data() + 44, size);
    return wav;
}

TEST(VantoliNam, InfoPrintsTheModelAsJson)
{
    TempDir dir;
    // The values expected below are what the tool reports for the standard configuration built
    // with seed 1.
    nam::testing::write_model(dir / "m.nam", nam::testing::random_wavenet(nam::testing::standard_wavenet_config(), 1));
    const Result r = run(dir, "info '" + (dir / "m.nam").string() + "'");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const json info = json::parse(r.out);
    EXPECT_EQ(info["architecture"], "WaveNet");
    EXPECT_EQ(info["version"], "0.7.0");
    EXPECT_EQ(info["expected_sample_rate"], 48000.0);
    EXPECT_EQ(info["in_channels"], 1);
    EXPECT_EQ(info["out_channels"], 1);
    EXPECT_EQ(info["prewarm_samples"], 4093);
    EXPECT_EQ(info["slimmable"], false);
    EXPECT_EQ(info["size_breakpoints"], json::array());

    // A file without a sample rate must be reported with -1.
    json unknown_rate = tiny_model(nam::testing::random_weights(24, 1, 0.5f), std::nullopt);
    nam::testing::write_model(dir / "u.nam", unknown_rate);
    EXPECT_EQ(json::parse(run(dir, "info '" + (dir / "u.nam").string() + "'").out)["expected_sample_rate"], -1.0);
}

TEST(VantoliNam, LoadFailuresPrintTheEngineMessage)
{
    TempDir dir;
    json model = tiny_model();
    model["version"] = "0.8.0";
    nam::testing::write_model(dir / "old.nam", model);
    Result r = run(dir, "info '" + (dir / "old.nam").string() + "'");
    EXPECT_NE(r.exit_code, 0);
    // Exact text: stderr must hold only the engine's message and a newline.
    EXPECT_EQ(r.err, "Model config is an unsupported version 0.8.0.\n");
    EXPECT_EQ(r.out, "");

    r = run(dir, "info '" + (dir / "missing.nam").string() + "'");
    EXPECT_NE(r.exit_code, 0);
    EXPECT_EQ(r.err, "Config file doesn't exist!\n");

    // A partially supported version still loads: exit code 0, the warning somewhere in stderr, and
    // valid JSON on stdout.
    model["version"] = "0.7.2";
    nam::testing::write_model(dir / "partial.nam", model);
    r = run(dir, "info '" + (dir / "partial.nam").string() + "'");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.err.find("Model config is a partially-supported version 0.7.2. Continuing with partial support.\n"),
              std::string::npos);
    EXPECT_NO_THROW(json::parse(r.out));
}

TEST(VantoliNam, CraftedFilesFailWithTheEngineMessage)
{
    TempDir dir;
    json wide = tiny_model();
    wide["config"]["layers"][0]["channels"] = 20000;
    json deep = tiny_model();
    deep["metadata"] = {{"notes", "@@"}};
    std::string deep_text = deep.dump();
    // Replacing the quoted "@@", four characters, with 400000 opening brackets makes the notes
    // value nest far past the limit the message names.
    deep_text.replace(deep_text.find("\"@@\""), 4, std::string(400000, '['));
    const struct
    {
        const char* file;
        std::string text;
        std::string message;
    } cases[] = {
        {"deep.nam", deep_text, "Model file nests deeper than 256 levels.\n"},
        {"wide.nam", wide.dump(), "WaveNet: 20000 channels is more than the 1024 this engine accepts.\n"},
    };
    for (const auto& c : cases)
    {
        std::ofstream(dir / c.file, std::ios::binary) << c.text;
        const Result r = run(dir, "info '" + (dir / c.file).string() + "'");
        // These load failures must give exactly 1, not just any nonzero code.
        EXPECT_EQ(r.exit_code, 1) << c.file;
        EXPECT_EQ(r.err, c.message) << c.file;
        EXPECT_EQ(r.out, "") << c.file;
    }
}

TEST(VantoliNam, ProcessWritesFloatAudioOfTheSameLength)
{
    TempDir dir;
    const json file = nam::testing::random_wavenet(nam::testing::standard_wavenet_config(), 4);
    nam::testing::write_model(dir / "m.nam", file);
    // Interleaved left then right, with the right channel all zero.
    std::vector<std::int16_t> stereo;
    const std::vector<float> signal = test_signal(1000);
    for (float s : signal)
    {
        // The signal's magnitude stays below 0.9, so scaling by 16000 stays inside int16 range;
        // the cast truncates toward zero.
        stereo.push_back(static_cast<std::int16_t>(s * 16000.0f));
        stereo.push_back(0);
    }
    write_pcm16(dir / "in.wav", 2, stereo, 44100);
    const std::string model = "'" + (dir / "m.nam").string() + "' ";
    const Result r = run(dir, "process " + model + "'" + (dir / "in.wav").string() + "' '" +
                                  (dir / "out.wav").string() + "' --block 37 --no-prewarm --exact-tanh");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const FloatWav out = read_float_wav(dir / "out.wav");
    EXPECT_EQ(out.channels, 1);
    EXPECT_EQ(out.rate, 48000); // the model's rate wins; nothing is resampled
    ASSERT_EQ(out.samples.size(), 1000u);

    // Same as running the engine directly on the first channel.
    auto engine = get_dsp(file, DspLoadOptions{false});
    // The reference uses the same rate and block size as the command line.
    engine->Reset(48000.0, 37);
    std::vector<float> quantised;
    for (size_t t = 0; t < signal.size(); ++t)
        quantised.push_back(static_cast<float>(stereo[2 * t]) / 32768.0f);
    const auto expected = run_in_blocks(*engine, {quantised}, 37);
    EXPECT_LT(max_relative_difference({out.samples}, expected), 1e-6);
}

TEST(VantoliNam, FailedProcessLeavesNoOutputFile)
{
    TempDir dir;
    json stereo_model = tiny_model();
    stereo_model["config"]["in_channels"] = 2;
    stereo_model["config"]["layers"][0]["input_size"] = 2;
    stereo_model["config"]["layers"][0]["condition_size"] = 2;
    // Builds a new random model from the edited two-input configuration with seed 2, replacing the
    // tiny one.
    stereo_model = nam::testing::random_wavenet(stereo_model["config"], 2);
    nam::testing::write_model(dir / "stereo.nam", stereo_model);
    write_pcm16(dir / "mono.wav", 1, std::vector<std::int16_t>(100, 1000), 48000);
    {
        // The inner scope closes both streams, so the files are complete before the tool runs.
        std::ofstream(dir / "keep.wav") << "previous";
        std::ofstream(dir / "junk.wav") << "RIFF....not audio";
    }
    const std::string out = "'" + (dir / "keep.wav").string() + "'";
    // A mono file for a two-input model must fail and leave the existing output untouched.
    Result r = run(dir, "process '" + (dir / "stereo.nam").string() + "' '" + (dir / "mono.wav").string() + "' " + out);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err, "");
    EXPECT_EQ(read_file(dir / "keep.wav"), "previous");

    r = run(dir, "process '" + (dir / "stereo.nam").string() + "' '" + (dir / "junk.wav").string() + "' '" +
                     (dir / "new.wav").string() + "'");
    EXPECT_NE(r.exit_code, 0);
    EXPECT_FALSE(fs::exists(dir / "new.wav"));

    r = run(dir, "process '" + (dir / "stereo.nam").string() + "' '" + (dir / "mono.wav").string() + "' '" +
                     (dir / "new.wav").string() + "' --block 0");
    EXPECT_NE(r.exit_code, 0);
    EXPECT_FALSE(fs::exists(dir / "new.wav"));
    // The directory must not be empty, so that the loop below checks something; no .tmp file may
    // remain from the failed runs.
    EXPECT_EQ(fs::directory_iterator(dir.path()) == fs::directory_iterator(), false);
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().extension() == ".tmp", false) << entry.path();
}

// One row of the parameter table: the model to write and the info fields expected for it.
struct InfoCase
{
    std::string name;
    json model;
    std::string architecture;
    bool slimmable;
    std::vector<double> breakpoints;
    int prewarm_samples;
};

// gtest prints each case by its name instead of dumping the whole model JSON.
void PrintTo(const InfoCase& c, std::ostream* os)
{
    *os << c.name;
}

class VantoliNamInfo : public ::testing::TestWithParam<InfoCase>
{
};

TEST_P(VantoliNamInfo, ReportsArchitectureSlimmingAndPrewarm)
{
    TempDir dir;
    nam::testing::write_model(dir / "m.nam", GetParam().model);
    const Result r = run(dir, "info '" + (dir / "m.nam").string() + "'");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const json info = json::parse(r.out);
    EXPECT_EQ(info["architecture"], GetParam().architecture);
    EXPECT_EQ(info["slimmable"], GetParam().slimmable);
    EXPECT_EQ(info["size_breakpoints"].get<std::vector<double>>(), GetParam().breakpoints);
    EXPECT_EQ(info["prewarm_samples"], GetParam().prewarm_samples);
}

// The lambda turns each name into the test name's suffix, so names may only use letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Architectures, VantoliNamInfo,
    ::testing::Values(
        InfoCase{"SlimmableWaveNet", nam::testing::slimmable_wavenet(), "WaveNet", true, {1.0 / 3.0, 2.0 / 3.0}, 0},
        InfoCase{"Container", nam::testing::slimmable_container(), "SlimmableContainer", true, {0.5}, 31},
        InfoCase{"A2", nam::testing::make_model("WaveNet", nam::testing::a2_wavenet_config(3),
                                                nam::testing::random_weights(1871, 1, 0.1f)),
                 "WaveNet", false, {}, 6346},
        InfoCase{"LSTM", lstm_model(1, 1, 4, 1), "LSTM", false, {}, 24000},
        InfoCase{"ConvNet", convnet_model(2, {1, 2, 4, 8}, false, 1), "ConvNet", false, {}, 16},
        InfoCase{"Linear", linear_model(300, true, "auto", 1), "Linear", false, {}, 0}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(VantoliNam, SizeOptionPlaysTheNarrowerModel)
{
    TempDir dir;
    const json file = nam::testing::slimmable_wavenet();
    nam::testing::write_model(dir / "m.nam", file);
    std::vector<std::int16_t> mono;
    for (float s : test_signal(500))
        mono.push_back(static_cast<std::int16_t>(s * 16000.0f));
    write_pcm16(dir / "in.wav", 1, mono, 48000);
    const std::string common = "process '" + (dir / "m.nam").string() + "' '" + (dir / "in.wav").string() + "' '";
    // Sizes 0 and 1 with exact tanh and equal blocks must give different outputs.
    ASSERT_EQ(run(dir, common + (dir / "narrow.wav").string() + "' --size 0 --exact-tanh --block 50").exit_code, 0);
    ASSERT_EQ(run(dir, common + (dir / "full.wav").string() + "' --size 1 --exact-tanh --block 50").exit_code, 0);
    const FloatWav narrow = read_float_wav(dir / "narrow.wav");
    const FloatWav full = read_float_wav(dir / "full.wav");
    ASSERT_EQ(narrow.samples.size(), 500u);
    EXPECT_NE(narrow.samples, full.samples);

    // Loaded with default options, unlike the process test above.
    auto engine = get_dsp(file);
    engine->Reset(48000.0, 50);
    // A dynamic_cast to a reference throws std::bad_cast when the model is not slimmable, which
    // fails the test.
    dynamic_cast<SlimmableModel&>(*engine).SetSlimmableSize(0.0);
    std::vector<float> quantised;
    for (std::int16_t v : mono)
        quantised.push_back(static_cast<float>(v) / 32768.0f);
    EXPECT_LT(max_relative_difference({narrow.samples}, run_in_blocks(*engine, {quantised}, 50)), 1e-6);
}

TEST(VantoliNam, BenchEndsWithTheRealtimeFactor)
{
    TempDir dir;
    nam::testing::write_model(dir / "m.nam", tiny_model());
    const Result r = run(dir, "bench '" + (dir / "m.nam").string() + "' --seconds 0.5 --block 16");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // rfind finds the last report, and the newline after it must be the final character, so
    // nothing follows that line.
    const size_t last = r.out.rfind("realtime_factor: ");
    ASSERT_NE(last, std::string::npos);
    EXPECT_EQ(r.out.find('\n', last), r.out.size() - 1);
    // 17 is the length of "realtime_factor: ", so std::stod starts parsing at the number.
    EXPECT_GT(std::stod(r.out.substr(last + 17)), 0.0);
}
} // namespace
} // namespace nam::test
