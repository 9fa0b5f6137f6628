#pragma once

#include <vector>

#include <juce_dsp/juce_dsp.h>

#include "SlotDefaults.h"

namespace vantoli
{
// Splits a signal into low, mid and high bands at two crossover frequencies, with slopes
// of 6, 12 or 24 dB per octave. At 6 dB/oct the bands sum to the input exactly; at 12
// and 24 dB/oct they sum to an allpass of the input.
class BandSplitter
{
public:
    // State of the 6 and 12 dB/oct filters of one channel: topology-preserving one-poles.
    struct OnePoles
    {
        float lowCoef1 = 0.5f, lowState1 = 0.0f;
        float lowCoef2 = 0.5f, lowState2 = 0.0f;
        float highCoef1 = 0.5f, highState1 = 0.0f;
        float highCoef2 = 0.5f, highState2 = 0.0f;
        float allpassCoef = 0.5f, allpassState = 0.0f;
    };

    BandSplitter();

    // Sizes the per-channel state and the filters; may allocate.
    void prepare (double rate, int numChannels);

    // Recomputes every coefficient from sampleRate, lowHz and highHz; states are kept.
    void updateCoefficients() noexcept;

    // Clears every filter state.
    void reset() noexcept;

    // Splits one sample of channel c (c below channels()).
    void split (int c, float x, float& low, float& mid, float& high) noexcept;

    // The filters' denormal states are flushed to zero.
    void snapToZero() noexcept;

    // Limits a pair of crossovers to 20 Hz .. 0.49 x rate, high never below low.
    void setCrossovers (float requestedLow, float requestedHigh) noexcept;

    // A change of slope clears every filter state.
    void setSlope (Slope newSlope) noexcept;
    Slope slope() const noexcept { return currentSlope; }

    float lowHz() const noexcept { return low; }
    float highHz() const noexcept { return high; }
    int channels() const noexcept { return (int) perChannel.size(); }

    static float onePoleCoefficient (float cutoffHz, double rate) noexcept;

private:
    double sampleRate = SlotDefaults::sampleRate;
    Slope currentSlope = SlotDefaults::slope;
    float low = SlotDefaults::lowHz;
    float high = SlotDefaults::highHz;
    std::vector<OnePoles> perChannel;
    juce::dsp::LinkwitzRileyFilter<float> lowSplit;
    juce::dsp::LinkwitzRileyFilter<float> highSplit;
    juce::dsp::LinkwitzRileyFilter<float> allpass;
};
} // namespace vantoli
