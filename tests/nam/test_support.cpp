/*
 * Helpers the tests share: run_in_blocks feeds a model block by block, test_signal makes
 * repeatable input, and max_relative_difference scores an output against a reference. TempDir
 * gives each test its own directory, which is removed when the object goes.
 */
#include "test_support.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <unistd.h>

namespace nam::test
{
std::vector<std::vector<float>> run_in_blocks(DSP& model, const std::vector<std::vector<float>>& input, int block)
{
    // at(0) throws std::out_of_range when the input has no channels, and every channel is taken to
    // be as long as the first.
    const long frames = static_cast<long>(input.at(0).size());
    // The copy gives mutable buffers, because process takes non-const pointers.
    std::vector<std::vector<float>> in = input;
    std::vector<std::vector<float>> out(static_cast<size_t>(model.NumOutputChannels()),
                                        std::vector<float>(static_cast<size_t>(frames), 0.0f));
    std::vector<float*> in_ptrs(in.size()), out_ptrs(out.size());
    for (long start = 0; start < frames; start += block)
    {
        // The last block takes whatever is left: 1000 frames in blocks of 37 give 27 full blocks
        // and then a single frame.
        const int n = static_cast<int>(std::min<long>(block, frames - start));
        for (size_t c = 0; c < in.size(); ++c)
            in_ptrs[c] = in[c].data() + start;
        for (size_t c = 0; c < out.size(); ++c)
            out_ptrs[c] = out[c].data() + start;
        model.process(in_ptrs.data(), out_ptrs.data(), n);
    }
    return out;
}

std::vector<float> test_signal(long frames, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> signal(static_cast<size_t>(frames));
    for (long t = 0; t < frames; ++t)
        signal[static_cast<size_t>(t)] = 0.5f * std::sin(0.013f * static_cast<float>(t)) +
                                         0.3f * std::sin(0.31f * static_cast<float>(t)) + 0.1f * noise(random);
    return signal;
}

double max_relative_difference(const std::vector<std::vector<float>>& actual,
                               const std::vector<std::vector<float>>& expected)
{
    // Starting scale at 1 compares small references in absolute terms. A peak of 2.0 with a worst
    // difference of 0.01 gives 0.005.
    double scale = 1.0, worst = 0.0;
    for (const auto& channel : expected)
        for (float v : channel)
            scale = std::max(scale, static_cast<double>(std::fabs(v)));
    if (actual.size() != expected.size())
        return INFINITY;
    for (size_t c = 0; c < actual.size(); ++c)
    {
        if (actual[c].size() != expected[c].size())
            return INFINITY;
        for (size_t t = 0; t < actual[c].size(); ++t)
        {
            const double d = std::fabs(static_cast<double>(actual[c][t]) - expected[c][t]);
            // The negated test also lets a NaN difference in, and the NaN becomes infinity, so any
            // bound check fails.
            if (!(d <= worst))
                worst = std::isnan(d) ? INFINITY : d;
        }
    }
    return worst / scale;
}

std::string load_error(const nlohmann::json& model)
{
    return error_message([&] { get_dsp(model); });
}

TempDir::TempDir()
{
    // The process id plus this per-process counter keeps the names of concurrent test processes,
    // and of objects within one process, apart.
    static std::atomic<int> counter{0};
    dir = std::filesystem::temp_directory_path() /
          ("nam-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(dir);
}

TempDir::~TempDir()
{
    // The error_code overload stops the destructor from throwing when removal fails.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}
} // namespace nam::test
