// The general WaveNet on the standard capture shape (arrays of 16 then 8
// channels, kernel 3, dilations 1..512, tanh), next to the plain per-sample
// reference of the same network with the same weights, in one binary so the two
// are measured in the same run.
#include "model_generator.h"
#include "reference_wavenet.h"

#include "nam/cpu_features.h"
#include "nam/fast_math.h"
#include "nam/get_dsp.h"

#include <benchmark/benchmark.h>
#include <pmmintrin.h>
#include <xmmintrin.h>

#include <cmath>
#include <vector>

namespace
{
constexpr double kSampleRate = 48000.0;
constexpr int kFramesPerIteration = 4800; // 0.1 s of audio

// Built on the first call and kept for the whole process, so both benchmarks run one network with
// the same weights.
const nlohmann::json& standard_model()
{
    static const nlohmann::json model =
        nam::testing::random_wavenet(nam::testing::standard_wavenet_config(), 1234, 0.2f);
    return model;
}

std::vector<float> test_signal()
{
    std::vector<float> signal(kFramesPerIteration);
    std::uint32_t noise = 12345u;
    for (int t = 0; t < kFramesPerIteration; ++t)
    {
        // Xorshift32 step with shifts 13, 17 and 5; from the fixed start 12345 it yields the same
        // noise on every run.
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        // The top 24 bits over 2^24 give [0, 1), which is scaled to [-1, 1); the noise adds at
        // most 0.05 to the two tones.
        const double uniform = static_cast<double>(noise >> 8) / 16777216.0 * 2.0 - 1.0;
        signal[static_cast<size_t>(t)] = static_cast<float>(0.4 * std::sin(2 * M_PI * 110.0 * t / kSampleRate) +
                                                            0.2 * std::sin(2 * M_PI * 1234.5 * t / kSampleRate) +
                                                            0.05 * uniform);
    }
    return signal;
}

// Sets flush-to-zero and denormals-are-zero for the calling thread; both benchmarks call it before
// processing.
void realtime_denormals()
{
    _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
    _MM_SET_DENORMALS_ZERO_MODE(_MM_DENORMALS_ZERO_ON);
}

void report(benchmark::State& state)
{
    // Seconds of audio produced divided by run time; a value above 1 is faster than real time.
    const double audio_seconds = static_cast<double>(state.iterations()) * kFramesPerIteration / kSampleRate;
    state.counters["rtf"] = benchmark::Counter(audio_seconds, benchmark::Counter::kIsRate);
}

void BM_WaveNetStandard(benchmark::State& state)
{
    if (!nam::cpu_supports_avx2())
    {
        state.SkipWithError("needs AVX2");
        return;
    }
    realtime_denormals();
    nam::activations::enable_fast_tanh();
    // Blocks of 32 and 64 split 4800 into 150 and 75 calls; 256 gives 18 full blocks and a final
    // one of 192.
    const int block = static_cast<int>(state.range(0));
    auto model = nam::get_dsp(standard_model());
    model->Reset(kSampleRate, block);
    std::vector<float> in = test_signal(), out(kFramesPerIteration);
    for (auto _ : state)
    {
        for (int start = 0; start < kFramesPerIteration; start += block)
        {
            float* ins[] = {in.data() + start};
            float* outs[] = {out.data() + start};
            model->process(ins, outs, std::min(block, kFramesPerIteration - start));
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    report(state);
}
BENCHMARK(BM_WaveNetStandard)->Arg(32)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);

void BM_PerSampleReferenceStandard(benchmark::State& state)
{
    realtime_denormals();
    // This benchmark skips the AVX2 check and the fast tanh setup, and it passes the whole 0.1 s
    // in one call rather than in blocks.
    nam::testing::ReferenceWaveNet reference(standard_model(), true);
    std::vector<float> in = test_signal(), out(kFramesPerIteration);
    float* ins[] = {in.data()};
    float* outs[] = {out.data()};
    for (auto _ : state)
    {
        reference.process(ins, outs, kFramesPerIteration);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    report(state);
}
BENCHMARK(BM_PerSampleReferenceStandard)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
