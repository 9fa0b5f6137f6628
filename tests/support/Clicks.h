#pragma once

#include <cmath>

#include <juce_audio_basics/juce_audio_basics.h>

namespace vantoli::test
{
// How hard a switch clicks: the largest absolute difference between neighbouring samples
// of any channel, over samples from to to - 1.
inline float largestStep (const juce::AudioBuffer<float>& buffer, int from, int to)
{
    float largest = 0.0f;
    const int start = juce::jmax (1, from);
    const int end = juce::jmin (to, buffer.getNumSamples());
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const float* x = buffer.getReadPointer (ch);
        for (int i = start; i < end; ++i)
            largest = juce::jmax (largest, std::abs (x[i] - x[i - 1]));
    }
    return largest;
}

// A sine on every channel, at its positive peak on sample peakAt.
inline juce::AudioBuffer<float> sineBuffer (int channels, int samples, double rate, double hz, float amplitude, int peakAt)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int i = 0; i < samples; ++i)
    {
        const auto x = amplitude * (float) std::cos (juce::MathConstants<double>::twoPi * hz * (double) (i - peakAt) / rate);
        for (int ch = 0; ch < channels; ++ch)
            b.setSample (ch, i, x);
    }
    return b;
}
} // namespace vantoli::test
