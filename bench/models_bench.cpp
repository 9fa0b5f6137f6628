// The A2 fast model (3 and 8 channels) next to the general WaveNet built from the
// same file, an LSTM of one 16-unit layer, a Linear model of 8192 taps and a
// container of two LSTMs (steady, and switching size every 0.1 s); 48 kHz, one
// thread, fast tanh on, as the plug-in runs them.
#include "model_generator.h"
#include "wavenet/model.h"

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

// A fixed tone pair, 110 Hz at amplitude 0.4 plus 1234.5 Hz at 0.2, so every benchmark feeds the
// same 4800 samples with peaks under 0.6.
std::vector<float> test_signal()
{
    std::vector<float> signal(kFramesPerIteration);
    for (int t = 0; t < kFramesPerIteration; ++t)
        signal[static_cast<size_t>(t)] = static_cast<float>(0.4 * std::sin(2 * M_PI * 110.0 * t / kSampleRate) +
                                                            0.2 * std::sin(2 * M_PI * 1234.5 * t / kSampleRate));
    return signal;
}

nlohmann::json a2_model(int channels)
{
    // A width of 8 selects the larger weight count; any other width gets the smaller one.
    const std::size_t count = channels == 8 ? 12146 : 1871;
    return nam::testing::make_model("WaveNet", nam::testing::a2_wavenet_config(channels),
                                    nam::testing::random_weights(count, 99, 0.2f));
}

nlohmann::json lstm_model(int hidden)
{
    // For hidden = 16 this is 4·16·17 + 96 + 16 + 1 = 1201 weights; for the container's 8-unit
    // model it is 288 + 48 + 8 + 1 = 345.
    const std::size_t count = static_cast<std::size_t>(4 * hidden * (1 + hidden) + 6 * hidden + hidden + 1);
    return nam::testing::make_model("LSTM", {{"num_layers", 1}, {"input_size", 1}, {"hidden_size", hidden}},
                                    nam::testing::random_weights(count, 5, 0.3f));
}

// Plays the 16-unit LSTM at full size and the 8-unit one below size 0.5.
nlohmann::json lstm_container()
{
    const nlohmann::json submodels = {{{"max_value", 0.5}, {"model", lstm_model(8)}},
                                      {{"max_value", 1.0}, {"model", lstm_model(16)}}};
    // The container is given no weights of its own; each submodel carries its weights inside its
    // nested model JSON.
    return nam::testing::make_model("SlimmableContainer", {{"submodels", submodels}}, {});
}

nlohmann::json linear_model(int taps)
{
    // One value per tap plus one for the bias: 8193 for the 8192-tap model.
    return nam::testing::make_model("Linear", {{"receptive_field", taps}, {"bias", true}},
                                    nam::testing::random_weights(static_cast<std::size_t>(taps + 1), 6, 0.01f));
}

// Shared timing loop: Reset once with the benchmark argument as the largest block, then each
// iteration pushes the whole 0.1 s signal through in blocks of that size.
void run(benchmark::State& state, nam::DSP& model)
{
    const int block = static_cast<int>(state.range(0));
    model.Reset(kSampleRate, block);
    std::vector<float> in = test_signal(), out(kFramesPerIteration);
    for (auto _ : state)
    {
        // With block 64, the 4800 frames split into exactly 75 calls; min trims the last call when
        // the block does not divide 4800.
        for (int start = 0; start < kFramesPerIteration; start += block)
        {
            float* ins[] = {in.data() + start};
            float* outs[] = {out.data() + start};
            model.process(ins, outs, std::min(block, kFramesPerIteration - start));
        }
        // Keeps the output observably used so that the processing cannot be optimized away.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Iterations times 0.1 s gives the audio produced; kIsRate divides it by the elapsed time, so
    // rtf is seconds of audio per second of run time, and a value above 1 means faster than real
    // time.
    const double audio_seconds = static_cast<double>(state.iterations()) * kFramesPerIteration / kSampleRate;
    state.counters["rtf"] = benchmark::Counter(audio_seconds, benchmark::Counter::kIsRate);
}

// Marks the benchmark skipped and returns false when AVX2 is missing; otherwise it sets the
// thread's floating-point mode and fast tanh before any model is built, since each benchmark calls
// it first.
bool prepare(benchmark::State& state)
{
    if (!nam::cpu_supports_avx2())
    {
        state.SkipWithError("needs AVX2");
        return false;
    }
    // Flush-to-zero and denormals-are-zero keep tiny values off the slow denormal path, as on the
    // plug-in's audio thread.
    _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
    _MM_SET_DENORMALS_ZERO_MODE(_MM_DENORMALS_ZERO_ON);
    nam::activations::enable_fast_tanh();
    return true;
}

void BM_A2Fast8(benchmark::State& state)
{
    if (!prepare(state))
        return;
    auto model = nam::get_dsp(a2_model(8));
    run(state, *model);
}
BENCHMARK(BM_A2Fast8)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_A2General8(benchmark::State& state)
{
    if (!prepare(state))
        return;
    // Builds the WaveNet from config and weights directly instead of through get_dsp, so this
    // measures the general implementation on the same JSON as BM_A2Fast8.
    const nlohmann::json file = a2_model(8);
    auto model = nam::wavenet::parse_config_json(file.at("config"), kSampleRate)
                     ->create(file.at("weights").get<std::vector<float>>(), kSampleRate);
    run(state, *model);
}
BENCHMARK(BM_A2General8)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_A2Fast3(benchmark::State& state)
{
    if (!prepare(state))
        return;
    auto model = nam::get_dsp(a2_model(3));
    run(state, *model);
}
BENCHMARK(BM_A2Fast3)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_A2General3(benchmark::State& state)
{
    if (!prepare(state))
        return;
    const nlohmann::json file = a2_model(3);
    auto model = nam::wavenet::parse_config_json(file.at("config"), kSampleRate)
                     ->create(file.at("weights").get<std::vector<float>>(), kSampleRate);
    run(state, *model);
}
BENCHMARK(BM_A2General3)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_LSTM16(benchmark::State& state)
{
    if (!prepare(state))
        return;
    auto model = nam::get_dsp(lstm_model(16));
    run(state, *model);
}
BENCHMARK(BM_LSTM16)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_Linear8192(benchmark::State& state)
{
    if (!prepare(state))
        return;
    auto model = nam::get_dsp(linear_model(8192));
    run(state, *model);
}
BENCHMARK(BM_Linear8192)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_ContainerLSTM(benchmark::State& state)
{
    if (!prepare(state))
        return;
    auto model = nam::get_dsp(lstm_container());
    run(state, *model);
}
BENCHMARK(BM_ContainerLSTM)->Arg(64)->Unit(benchmark::kMillisecond);

// One switch (made off the timed section) at the start of every 0.1 s of audio.
void BM_ContainerLSTMSwitching(benchmark::State& state)
{
    if (!prepare(state))
        return;
    const int block = static_cast<int>(state.range(0));
    auto model = nam::get_dsp(lstm_container());
    // SetSlimmableSize is reached through SlimmableModel, so the container is cast to it.
    auto* slimmable = dynamic_cast<nam::SlimmableModel*>(model.get());
    model->Reset(kSampleRate, block);
    std::vector<float> in = test_signal(), out(kFramesPerIteration);
    // Flips before each pass: the first iteration runs at size 0.0, which is below 0.5 and so
    // selects the 8-unit LSTM, the second at 1.0 with the 16-unit one, and so on.
    bool small = false;
    for (auto _ : state)
    {
        // The switch stays outside the measured time; only the processing right after it counts.
        state.PauseTiming();
        small = !small;
        slimmable->SetSlimmableSize(small ? 0.0 : 1.0);
        state.ResumeTiming();
        for (int start = 0; start < kFramesPerIteration; start += block)
        {
            float* ins[] = {in.data() + start};
            float* outs[] = {out.data() + start};
            model->process(ins, outs, std::min(block, kFramesPerIteration - start));
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    const double audio_seconds = static_cast<double>(state.iterations()) * kFramesPerIteration / kSampleRate;
    state.counters["rtf"] = benchmark::Counter(audio_seconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ContainerLSTMSwitching)->Arg(64)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
