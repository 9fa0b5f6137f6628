#pragma once

#include <array>
#include <cmath>

namespace vantoli::harness
{
// A quiet guitar-like test signal: plucked notes (a few decaying harmonics) on the low
// strings, one every two seconds. Allocates nothing; one instance per audio thread.
class PluckedNotes
{
public:
    explicit PluckedNotes (double sampleRate) : rate (sampleRate) {}

    float next() noexcept
    {
        if (sinceNote >= (long) (2.0 * rate))
        {
            sinceNote = 0;
            note = (note + 1) % (int) notes.size();
        }
        const double t = (double) sinceNote++ / rate;
        const double f = notes[(size_t) note];
        double sum = 0.0;
        for (int h = 1; h <= 6; ++h)
            sum += std::sin (2.0 * M_PI * f * h * t) / h * std::exp (-t * (1.2 + 0.6 * h));
        return (float) (0.08 * sum);
    }

private:
    static constexpr std::array<double, 4> notes { 82.41, 110.0, 146.83, 98.0 };
    double rate;
    long sinceNote = 0;
    int note = 0;
};
} // namespace vantoli::harness
