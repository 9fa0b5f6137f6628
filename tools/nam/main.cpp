// vantoli-nam: inspect, run and time .nam captures with the engine.
//   vantoli-nam info MODEL.nam
//   vantoli-nam process MODEL.nam IN.wav OUT.wav [--block N] [--size S] [--no-prewarm] [--exact-tanh]
//   vantoli-nam bench MODEL.nam [--block N] [--seconds S] [--size S]
// --size picks the width of a slimmable WaveNet or container (0 to 1; 1 is full).
#include "command_line.h"
#include "progress_line.h"
#include "wav_file.h"

#include "nam/cpu_features.h"
#include "nam/dsp.h"
#include "nam/fast_math.h"
#include "nam/get_dsp.h"

#include <nlohmann/json.hpp>

#include <xmmintrin.h>
#include <pmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using vantoli::wav::Audio;

// Settings gathered from the command line for all three commands; each command reads only the ones
// it uses, so bench ignores prewarm and exact_tanh.
struct Options
{
    // Arguments not starting with "--", in order: the model path, then for process the input and
    // output WAV paths. The command itself is not among them.
    std::vector<std::string> positional;
    int block = 64;
    // Empty unless --size was given; apply_size clamps it to [0, 1].
    std::optional<double> size;
    // Read only by bench, as the length of its made-up signal.
    double seconds = 10.0;
    bool prewarm = true;
    bool exact_tanh = false;
};

constexpr const char* usage_text =
    "usage:\n"
    "  vantoli-nam info MODEL.nam\n"
    "  vantoli-nam process MODEL.nam IN.wav OUT.wav [--block N] [--size S] [--no-prewarm] [--exact-tanh]\n"
    "  vantoli-nam bench MODEL.nam [--block N] [--seconds S] [--size S]\n";

std::string help_text()
{
    return std::string(usage_text) +
           "  vantoli-nam --help | --version\n"
           "\n"
           "Inspects, runs and times one .nam capture with the model engine alone (needs a CPU with AVX2).\n"
           "  info      prints what the capture says of itself, as one line of JSON\n"
           "  process   runs IN.wav through the capture and writes what comes out to OUT.wav as 32-bit float;\n"
           "            a long run shows its progress on standard error when that is a terminal\n"
           "  bench     times the capture on one core with a made-up guitar signal and prints the block size,\n"
           "            the seconds of audio and of processor time, and the real-time factor\n"
           "\n"
           "options:\n"
           "  --block N      frames per call into the capture (default 64)\n"
           "  --size S       width of a slimmable capture, 0 to 1 (default: the full capture)\n"
           "  --seconds S    length of the bench signal in seconds (default 10)\n"
           "  --no-prewarm   process from the capture's reset state, without settling it first\n"
           "  --exact-tanh   process with the exact tanh rather than the fast approximation\n"
           "  --help         print this and exit\n"
           "  --version      print the version and exit\n"
           "\n"
           "exit status:\n"
           "  0  done\n"
           "  1  a capture or WAV file could not be read or written, or the CPU lacks AVX2\n"
           "  2  the command line was not understood\n";
}

int usage()
{
    std::cerr << usage_text;
    return 2;
}

// Accepts text only when stod consumes all of it and the result is finite: "12" gives 12, while
// "12x" stops after 2 of 3 characters and is refused, as are "inf" and "nan".
double parse_number(const std::string& option, const std::string& text)
{
    std::size_t used = 0;
    double value = 0.0;
    try
    {
        value = std::stod(text, &used);
    }
    catch (const std::exception&)
    {
        // stod throws on text with no leading number or on a value out of range; setting used to 0
        // sends those to the same message.
        used = 0;
    }
    if (used != text.size() || !std::isfinite(value))
        throw std::invalid_argument(option + " needs a number, got '" + text + "'");
    return value;
}

Options parse_options(int argc, char** argv)
{
    Options options;
    // Starts at 2 because argv[1] is the command that main dispatches on.
    for (int i = 2; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // Takes the next argument as this option's value and advances i past it, so the loop does
        // not read it again; throws when the option is the last argument.
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw std::invalid_argument(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--block")
        {
            const double block = parse_number(arg, value());
            // Going through a double lets "64" and "6.4e1" pass while "64.5", 0 and anything above
            // 2^20 are refused; the upper bound keeps the cast to int in range.
            if (block < 1 || block != std::floor(block) || block > 1 << 20)
                throw std::invalid_argument("--block must be a whole number of at least 1");
            options.block = static_cast<int>(block);
        }
        else if (arg == "--size")
            options.size = parse_number(arg, value());
        else if (arg == "--seconds")
        {
            options.seconds = parse_number(arg, value());
            if (options.seconds <= 0)
                throw std::invalid_argument("--seconds must be positive");
        }
        else if (arg == "--no-prewarm")
            options.prewarm = false;
        else if (arg == "--exact-tanh")
            options.exact_tanh = true;
        else if (arg.rfind("--", 0) == 0)
            throw std::invalid_argument("unknown option " + arg);
        else
            options.positional.push_back(arg);
    }
    return options;
}

void require_cpu()
{
    if (!nam::cpu_supports_avx2())
        throw std::runtime_error("This build needs a CPU with AVX2 (Intel Haswell / AMD Excavator, 2013 or later). "
                                 "Captures cannot be loaded on this machine.");
}

int info(const Options& options)
{
    if (options.positional.size() != 1)
        return usage();
    require_cpu();
    nam::dspData data;
    // Also fills `data` from the file, so architecture, version and weight count come from what
    // was loaded, the rest from the built model.
    std::unique_ptr<nam::DSP> model = nam::get_dsp(fs::path(options.positional[0]), data);
    // Null unless the model is slimmable; then size_breakpoints is written as an empty array.
    auto* slimmable = dynamic_cast<nam::SlimmableModel*>(model.get());
    nlohmann::json out;
    out["architecture"] = data.architecture;
    out["version"] = data.version;
    out["expected_sample_rate"] = model->GetExpectedSampleRate();
    out["in_channels"] = model->NumInputChannels();
    out["out_channels"] = model->NumOutputChannels();
    out["prewarm_samples"] = model->GetPrewarmSamples();
    out["slimmable"] = slimmable != nullptr;
    out["size_breakpoints"] = slimmable != nullptr ? slimmable->GetSlimmableSizeBreakpoints() : std::vector<double>{};
    out["weights"] = data.weights.size();
    // Optional values the capture lacks are left out of the JSON rather than written as null.
    if (model->HasLoudness())
        out["loudness"] = model->GetLoudness();
    if (model->HasInputLevel())
        out["input_level_dbu"] = model->GetInputLevel();
    if (model->HasOutputLevel())
        out["output_level_dbu"] = model->GetOutputLevel();
    std::cout << out.dump() << std::endl;
    return 0;
}

// A slimmable model takes the new width at its next block.
void apply_size(nam::DSP& model, const Options& options)
{
    if (!options.size)
        return;
    auto* slimmable = dynamic_cast<nam::SlimmableModel*>(&model);
    if (slimmable == nullptr)
    {
        std::cerr << "--size ignored: the model is not slimmable" << std::endl;
        return;
    }
    // Out-of-range sizes are clamped, so --size 2 means full width and −1 means 0.
    slimmable->SetSlimmableSize(std::clamp(*options.size, 0.0, 1.0));
}

// Runs the whole input through the model in blocks of at most `block` frames, calling
// after_block(frames done) after each.
template <typename AfterBlock>
void run_blocks(nam::DSP& model, std::vector<std::vector<float>>& in, std::vector<std::vector<float>>& out,
                long frames, int block, AfterBlock after_block)
{
    // The pointer arrays are reused for every block; each block points them at offset `start` of
    // every channel, so the model reads and writes the whole-signal buffers in place.
    std::vector<float*> in_ptrs(in.size());
    std::vector<float*> out_ptrs(out.size());
    for (long start = 0; start < frames; start += block)
    {
        // The last block may be shorter: 1000 frames with block 64 give 15 blocks of 64 and one of
        // 40.
        const int n = static_cast<int>(std::min<long>(block, frames - start));
        for (std::size_t c = 0; c < in.size(); ++c)
            in_ptrs[c] = in[c].data() + start;
        for (std::size_t c = 0; c < out.size(); ++c)
            out_ptrs[c] = out[c].data() + start;
        model.process(in_ptrs.data(), out_ptrs.data(), n);
        // after_block receives the frames done so far: 64, 128, and so on up to 1000.
        after_block(start + n);
    }
}

int process(const Options& options)
{
    if (options.positional.size() != 3)
        return usage();
    const fs::path model_path = options.positional[0];
    const fs::path in_path = options.positional[1];
    const fs::path out_path = options.positional[2];
    require_cpu();
    // The input is read before the capture is loaded, so a bad WAV file fails without loading the
    // model.
    Audio input = vantoli::wav::read(in_path);
    if (!options.exact_tanh)
        nam::activations::enable_fast_tanh();
    std::unique_ptr<nam::DSP> model = nam::get_dsp(model_path);
    const int in_channels = model->NumInputChannels();
    // Extra input channels are allowed and dropped by the resize below; too few is an error.
    if (static_cast<int>(input.channels.size()) < in_channels)
        throw std::runtime_error(in_path.string() + " has " + std::to_string(input.channels.size()) +
                                 " channel(s); the model needs " + std::to_string(in_channels));
    const double model_rate = model->GetExpectedSampleRate();
    // A capture that states no positive rate runs at the input's rate; otherwise the model's rate
    // is used and the input samples are passed as they are.
    const double rate = model_rate > 0 ? model_rate : input.sample_rate;
    if (!options.prewarm)
        model->SetPrewarmOnReset(false);
    model->Reset(rate, options.block);
    apply_size(*model, options);

    const long frames = static_cast<long>(input.frames());
    // Drops channels past the model's input count, so run_blocks hands the model exactly
    // in_channels pointers.
    input.channels.resize(static_cast<std::size_t>(in_channels));
    Audio output;
    output.sample_rate = rate;
    // Every output channel is allocated zero-filled at full length, so each block has room to
    // write.
    output.channels.assign(static_cast<std::size_t>(model->NumOutputChannels()),
                           std::vector<float>(static_cast<std::size_t>(frames), 0.0f));
    // Progress is counted in seconds of audio at the processing rate: 96000 frames at 48000 Hz
    // make a 2-second job.
    vantoli::cli::ProgressLine progress("vantoli-nam", static_cast<double>(frames) / rate);
    run_blocks(*model, input.channels, output.channels, frames, options.block,
               [&](long done) { progress.show(static_cast<double>(done) / rate); });
    progress.finish();

    // Written under OUT.wav.tmp and renamed onto the target, so OUT.wav is replaced only once the
    // write has finished; on any failure the temporary is removed, errors from that removal are
    // ignored, and the exception is rethrown.
    fs::path temporary = out_path;
    temporary += ".tmp";
    try
    {
        // Default write options, so the output is 32-bit float.
        vantoli::wav::write(temporary, output);
        fs::rename(temporary, out_path);
    }
    catch (...)
    {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw;
    }
    return 0;
}

// CPU time used by this thread only, so waiting and work on other threads are not counted; tv_nsec
// times 1e-9 adds the fraction of a second.
double thread_cpu_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

int bench(const Options& options)
{
    if (options.positional.size() != 1)
        return usage();
    require_cpu();
    // Flush-to-zero and denormals-are-zero make this thread's SSE arithmetic treat tiny values as
    // 0, so decaying signals do not slow the timing with denormal arithmetic.
    _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
    _MM_SET_DENORMALS_ZERO_MODE(_MM_DENORMALS_ZERO_ON);
    nam::activations::enable_fast_tanh();
    std::unique_ptr<nam::DSP> model = nam::get_dsp(fs::path(options.positional[0]));
    const double model_rate = model->GetExpectedSampleRate();
    // A capture that states no positive rate is timed at 48 kHz.
    const double rate = model_rate > 0 ? model_rate : 48000.0;
    model->Reset(rate, options.block);
    apply_size(*model, options);

    // Seconds become frames rounded to nearest: 10 s at 48000 Hz is 480000 frames.
    const long frames = static_cast<long>(std::llround(options.seconds * rate));
    std::vector<std::vector<float>> in(static_cast<std::size_t>(model->NumInputChannels()),
                                       std::vector<float>(static_cast<std::size_t>(frames)));
    std::vector<std::vector<float>> out(static_cast<std::size_t>(model->NumOutputChannels()),
                                        std::vector<float>(static_cast<std::size_t>(frames)));
    // xorshift32 with a fixed seed, so every run feeds the model the same signal.
    std::uint32_t noise = 12345u;
    const double pi = 3.14159265358979323846;
    for (long t = 0; t < frames; ++t)
    {
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        // The top 24 of the 32 bits, divided by 2^24, lie in [0, 1); doubling and subtracting 1
        // maps them to [-1, 1).
        const double uniform = static_cast<double>(noise >> 8) / 16777216.0 * 2.0 - 1.0;
        // Two sines of amplitude 0.4 and 0.2 plus noise of at most 0.05 keep |x| below 0.65; every
        // input channel gets the same signal.
        const double x = 0.4 * std::sin(2 * pi * 110.0 * t / rate) + 0.2 * std::sin(2 * pi * 1234.5 * t / rate) +
                         0.05 * uniform;
        for (auto& channel : in)
            channel[static_cast<std::size_t>(t)] = static_cast<float>(x);
    }
    // Only run_blocks is timed; building the model and the signal are not.
    const double start = thread_cpu_seconds();
    run_blocks(*model, in, out, frames, options.block, [](long) {});
    const double used = thread_cpu_seconds() - start;
    const double audio_seconds = static_cast<double>(frames) / rate;
    std::cout << "block: " << options.block << "\n";
    std::cout << "audio_seconds: " << audio_seconds << "\n";
    std::cout << "cpu_seconds: " << used << "\n";
    // Audio seconds per CPU second: 10 s processed in 0.5 s reports 20; a zero reading prints 0
    // instead of dividing.
    std::cout << "realtime_factor: " << (used > 0 ? audio_seconds / used : 0.0) << std::endl;
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    // --help and --version are answered before anything else, whatever the other arguments are.
    if (const auto ask = vantoli::cli::asked(argc, argv); ask != vantoli::cli::Ask::nothing)
        return vantoli::cli::answer(ask, "vantoli-nam", help_text().c_str());
    if (argc < 2)
        return usage();
    const std::string command = argv[1];
    try
    {
        // Options are parsed before the command is matched, so a bad option gives status 1 even
        // when the command is unknown.
        const Options options = parse_options(argc, argv);
        if (command == "info")
            return info(options);
        if (command == "process")
            return process(options);
        if (command == "bench")
            return bench(options);
        // An unknown command is a usage error, status 2.
        return usage();
    }
    catch (const std::exception& e)
    {
        std::cerr << e.what();
        const std::string message = e.what();
        // Adds a newline only when the message lacks one, so a message that already ends in a
        // newline is not followed by a blank line.
        if (message.empty() || message.back() != '\n')
            std::cerr << '\n';
        return 1;
    }
}
