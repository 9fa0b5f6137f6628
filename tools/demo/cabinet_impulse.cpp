#include "cabinet_impulse.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <stdexcept>

namespace vantoli::demo
{
namespace
{
constexpr double pi = 3.14159265358979323846;

// Second-order section from the audio EQ cookbook (transposed direct form II).
class Biquad
{
public:
    static Biquad highPass(double rate, double hz, double q)
    {
        const Shape s(rate, hz, q);
        return Biquad((1 + s.cosw) / 2, -(1 + s.cosw), (1 + s.cosw) / 2, 1 + s.alpha, -2 * s.cosw, 1 - s.alpha);
    }
    static Biquad lowPass(double rate, double hz, double q)
    {
        const Shape s(rate, hz, q);
        return Biquad((1 - s.cosw) / 2, 1 - s.cosw, (1 - s.cosw) / 2, 1 + s.alpha, -2 * s.cosw, 1 - s.alpha);
    }
    static Biquad peak(double rate, double hz, double q, double db)
    {
        const Shape s(rate, hz, q);
        const double a = std::pow(10.0, db / 40.0);
        return Biquad(1 + s.alpha * a, -2 * s.cosw, 1 - s.alpha * a, 1 + s.alpha / a, -2 * s.cosw, 1 - s.alpha / a);
    }

    void process(std::vector<double>& signal)
    {
        double z1 = 0.0, z2 = 0.0;
        for (double& x : signal)
        {
            const double y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            x = y;
        }
    }

private:
    struct Shape
    {
        double cosw, alpha;
        Shape(double rate, double hz, double q)
        {
            const double w = 2.0 * pi * hz / rate;
            cosw = std::cos(w);
            alpha = std::sin(w) / (2.0 * q);
        }
    };

    Biquad(double b0_, double b1_, double b2_, double a0, double a1_, double a2_)
        : b0(b0_ / a0), b1(b1_ / a0), b2(b2_ / a0), a1(a1_ / a0), a2(a2_ / a0)
    {
    }

    double b0, b1, b2, a1, a2;
};

// Uniform values in [-1, 1) from a fixed generator, identical on every platform.
class Noise
{
public:
    double next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<double>(state >> 8) * (2.0 / 16777216.0) - 1.0;
    }

private:
    std::uint32_t state = 0x2545F491u;
};

// |H(f)| of an impulse response at one frequency.
double magnitude_at(const std::vector<float>& impulse, double sample_rate, double hz)
{
    const double w = 2.0 * pi * hz / sample_rate;
    std::complex<double> sum = 0.0;
    for (std::size_t n = 0; n < impulse.size(); ++n)
        sum += static_cast<double>(impulse[n]) * std::polar(1.0, -w * static_cast<double>(n));
    return std::abs(sum);
}
} // namespace

std::vector<float> cabinet_impulse(double sample_rate, int length)
{
    if (!std::isfinite(sample_rate) || sample_rate <= 0.0 || length <= 0)
        throw std::invalid_argument("cabinet impulse needs a positive sample rate and length");
    const auto frames = static_cast<std::size_t>(length);
    const auto at_ms = [&](double ms) { return static_cast<std::size_t>(std::lround(ms * 0.001 * sample_rate)); };

    // Excitation: the direct sound, early reflections from the cabinet walls and
    // the floor, and a diffuse tail.
    std::vector<double> signal(frames, 0.0);
    signal[0] = 1.0;
    const struct
    {
        double ms, gain;
    } reflections[] = {{0.9, -0.35}, {2.3, 0.22}, {4.1, -0.14}, {6.7, 0.08}};
    for (const auto& r : reflections)
        if (at_ms(r.ms) < frames)
            signal[at_ms(r.ms)] += r.gain;
    Noise noise;
    const double tail_seconds = 0.012;
    for (std::size_t n = 1; n < frames; ++n)
        signal[n] += 0.03 * noise.next() * std::exp(-static_cast<double>(n) / (tail_seconds * sample_rate));

    // The cabinet and speaker: each cut or boost at its frequency, clamped below Nyquist.
    const double top = 0.45 * sample_rate;
    const auto hz = [&](double f) { return std::min(f, top); };
    Biquad filters[] = {
        Biquad::highPass(sample_rate, hz(75.0), 1.1),   // closed-back low cut with its resonance
        Biquad::highPass(sample_rate, hz(55.0), 0.6),   // steeper below the resonance
        Biquad::peak(sample_rate, hz(110.0), 1.2, 2.5), // box thump
        Biquad::peak(sample_rate, hz(500.0), 1.0, -3.0),
        Biquad::peak(sample_rate, hz(1800.0), 1.5, 4.0),
        Biquad::peak(sample_rate, hz(3200.0), 2.5, 3.0),
        Biquad::lowPass(sample_rate, hz(5000.0), 0.54), // fourth-order high cut
        Biquad::lowPass(sample_rate, hz(5000.0), 1.31),
        Biquad::lowPass(sample_rate, hz(8000.0), 0.71),
    };
    for (Biquad& f : filters)
        f.process(signal);

    // Fade the last quarter out with a half cosine so the response ends at zero.
    const std::size_t fade = std::max<std::size_t>(1, frames / 4);
    for (std::size_t i = 0; i < fade; ++i)
        signal[frames - fade + i] *= 0.5 * (1.0 + std::cos(pi * static_cast<double>(i + 1) / static_cast<double>(fade)));

    std::vector<float> impulse(signal.begin(), signal.end());
    double loudest = 0.0;
    for (double f = 20.0; f < std::min(20000.0, 0.5 * sample_rate); f *= std::pow(2.0, 1.0 / 48.0))
        loudest = std::max(loudest, magnitude_at(impulse, sample_rate, f));
    if (loudest > 0.0)
        for (float& s : impulse)
            s = static_cast<float>(s / loudest);
    return impulse;
}
} // namespace vantoli::demo
