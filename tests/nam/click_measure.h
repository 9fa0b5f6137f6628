// A click measure for tests: the largest absolute step from one sample to the
// next. A cut from one signal to another shows as a step far larger than the
// signal's own; compare the largest step around an event with the largest step of
// the steady output over the same samples. Header-only and self-contained, so
// that other tests can copy it.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace nam::test
{
// Largest |signal[t] - signal[t - 1]| over t in [begin, end), clamped to the signal.
inline double largest_step(const std::vector<float>& signal, long begin, long end)
{
    begin = std::max(begin, 1L);
    end = std::min(end, static_cast<long>(signal.size()));
    double largest = 0.0;
    for (long t = begin; t < end; ++t)
        largest = std::max(largest, std::fabs(static_cast<double>(signal[static_cast<size_t>(t)]) -
                                              signal[static_cast<size_t>(t - 1)]));
    return largest;
}

// The largest step of output over [begin, end) as a multiple of the largest step
// any of the steady outputs (the same input through each model without the event)
// takes over the same samples.
inline double click_ratio(const std::vector<float>& output, const std::vector<std::vector<float>>& steady,
                          long begin, long end)
{
    double reference = 0.0;
    for (const std::vector<float>& signal : steady)
        reference = std::max(reference, largest_step(signal, begin, end));
    return largest_step(output, begin, end) / reference;
}

// amplitude * sin(2 pi frequency t / sample_rate) for t in [0, frames).
inline std::vector<float> sine(long frames, double frequency, double amplitude, double sample_rate)
{
    std::vector<float> signal(static_cast<size_t>(frames));
    for (long t = 0; t < frames; ++t)
        signal[static_cast<size_t>(t)] =
            static_cast<float>(amplitude * std::sin(2.0 * M_PI * frequency * static_cast<double>(t) / sample_rate));
    return signal;
}
} // namespace nam::test
