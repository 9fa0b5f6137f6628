/*
 * Splits each sample into three bands. At 6 and 12 dB/oct it uses the per-channel one-pole states
 * in perChannel; at 24 dB/oct it uses JUCE Linkwitz-Riley filters, which keep their own
 * per-channel state. setCrossovers only limits and stores the frequencies, so updateCoefficients
 * must follow it before they take effect in either filter family.
 */
#include "BandSplitter.h"

namespace vantoli
{
namespace
{
// v = (x - s) a; y = s + v; s = y + v
inline float onePole (float x, float a, float& s) noexcept
{
    const float v = (x - s) * a;
    const float y = s + v;
    s = y + v;
    return y;
}
} // namespace

BandSplitter::BandSplitter() { allpass.setType (juce::dsp::LinkwitzRileyFilterType::allpass); }

float BandSplitter::onePoleCoefficient (float cutoffHz, double rate) noexcept
{
    // Cutoffs below 10 Hz act as 10 Hz, and all cutoffs are capped at 0.49 x rate, keeping tan
    // below its pole. Example: 1 kHz at 48 kHz gives w/rate about 0.0654, g about 0.0655 and a
    // coefficient about 0.0615.
    const double w = cutoffHz < 10.0f ? 10.0 * juce::MathConstants<double>::pi
                                      : juce::MathConstants<double>::pi * juce::jmin (0.49 * rate, (double) cutoffHz);
    const double g = std::tan (w / rate);
    return (float) (g / (1.0 + g));
}

void BandSplitter::prepare (double rate, int numChannels)
{
    sampleRate = rate;
    perChannel.resize ((size_t) juce::jmax (1, numChannels));
    const juce::dsp::ProcessSpec spec { sampleRate, 1, (juce::uint32) perChannel.size() };
    lowSplit.prepare (spec);
    highSplit.prepare (spec);
    allpass.prepare (spec);
    allpass.setType (juce::dsp::LinkwitzRileyFilterType::allpass);
}

void BandSplitter::updateCoefficients() noexcept
{
    const float lowCoef = onePoleCoefficient (low, sampleRate);
    const float highCoef = onePoleCoefficient (high, sampleRate);
    for (auto& r : perChannel)
    {
        // Both stages of each cascade share one coefficient, and the allpass that aligns the low
        // band at 12 dB/oct uses the high crossover's.
        r.lowCoef1 = r.lowCoef2 = lowCoef;
        r.highCoef1 = r.highCoef2 = r.allpassCoef = highCoef;
    }
    lowSplit.setCutoffFrequency (low);
    highSplit.setCutoffFrequency (high);
    allpass.setCutoffFrequency (high);
}

void BandSplitter::reset() noexcept
{
    for (auto& r : perChannel)
        r.lowState1 = r.lowState2 = r.highState1 = r.highState2 = r.allpassState = 0.0f;
    lowSplit.reset();
    highSplit.reset();
    allpass.reset();
}

void BandSplitter::snapToZero() noexcept
{
    lowSplit.snapToZero();
    highSplit.snapToZero();
    allpass.snapToZero();
}

void BandSplitter::setCrossovers (float requestedLow, float requestedHigh) noexcept
{
    const float top = (float) (0.49 * sampleRate);
    // At 48 kHz top is 23520 Hz. A request of 10 and 30000 Hz becomes 20 and 23520, and a high of
    // 15 Hz against a low of 100 Hz becomes 100.
    low = requestedLow < 20.0f ? 20.0f : juce::jmin (top, requestedLow);
    high = requestedHigh < low ? low : juce::jmin (top, requestedHigh);
}

void BandSplitter::setSlope (Slope newSlope) noexcept
{
    if (newSlope == currentSlope)
        return;
    currentSlope = newSlope;
    reset();
}

void BandSplitter::split (int c, float x, float& low, float& mid, float& high) noexcept
{
    auto& r = perChannel[(size_t) c];
    switch (currentSlope)
    {
        case Slope::db6:
        {
            const float l1 = onePole (x, r.lowCoef1, r.lowState1);
            low = l1;
            // Mid and high are split from what the low pass leaves, so low + mid + high equals x
            // exactly.
            const float rest = x - l1;
            mid = onePole (rest, r.highCoef1, r.highState1);
            high = rest - mid;
            break;
        }
        case Slope::db12:
        {
            const float l1 = onePole (x, r.lowCoef1, r.lowState1);
            const float l2 = onePole (l1, r.lowCoef2, r.lowState2);
            const float low0 = l2;
            // This equals minus x passed through two one-pole highpasses, so low0 + rest is the
            // first-order allpass 2 l1 - x.
            const float rest = 2.0f * l1 - x - l2;
            const float h1 = onePole (rest, r.highCoef1, r.highState1);
            mid = onePole (h1, r.highCoef2, r.highState2);
            high = 2.0f * h1 - rest - mid;
            // The low band passes the same first-order allpass that mid + high form at the high
            // crossover (2 h1 - rest), keeping the three bands in phase.
            low = 2.0f * onePole (low0, r.allpassCoef, r.allpassState) - low0;
            break;
        }
        case Slope::db24:
        {
            float l = 0.0f, rest = 0.0f;
            // The low band goes through an allpass at the high crossover so that its phase matches
            // mid plus high.
            lowSplit.processSample (c, x, l, rest);
            highSplit.processSample (c, rest, mid, high);
            low = allpass.processSample (c, l);
            break;
        }
    }
}
} // namespace vantoli
