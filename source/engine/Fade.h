#pragma once

#include <cmath>

#include <juce_audio_basics/juce_audio_basics.h>

namespace vantoli
{
// How long a switch (a bypass, a change of bands) takes to crossfade: short enough to
// feel immediate, long enough not to click.
inline constexpr double fadeSeconds = 0.005;

inline int fadeSamplesAt (double rate) noexcept { return juce::jmax (1, (int) std::lround (rate * fadeSeconds)); }

// A weight that moves in a straight line between 0 (off) and 1 (on), one step per
// sample, across as many blocks as it takes. Audio thread only; never allocates.
class Fade
{
public:
    // Jumps all the way on or off.
    void snap (bool on) noexcept
    {
        current = goal = on ? 1.0f : 0.0f;
        step = 0.0f;
        remaining = 0;
    }

    // Starts moving from where it is towards on or off over the given number of
    // samples; nothing changes when it is already there or on its way.
    void turn (bool on, int samples) noexcept
    {
        if (on == isOn())
            return;
        goal = on ? 1.0f : 0.0f;
        remaining = juce::jmax (1, samples);
        step = (goal - current) / (float) remaining;
    }

    // Where it is going (or is).
    bool isOn() const noexcept { return goal > 0.5f; }
    bool moving() const noexcept { return remaining > 0; }
    float value() const noexcept { return current; }
    int samplesLeft() const noexcept { return remaining; }

    // The weight on sample i of the block about to be advanced over.
    float at (int i) const noexcept { return i < remaining - 1 ? current + step * (float) (i + 1) : goal; }

    // Moves on by one block of n samples.
    void advance (int n) noexcept
    {
        if (n >= remaining)
        {
            snap (isOn());
            return;
        }
        current += step * (float) n;
        remaining -= n;
    }

private:
    float current = 0.0f, goal = 0.0f, step = 0.0f;
    int remaining = 0;
};

// Mixes other into the first samples of buffer by the fade's weight (0 keeps buffer, 1
// takes other), over the channels both have, then moves the fade on by buffer's block.
inline void crossfade (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>& other, int samples, Fade& fade) noexcept
{
    const int channels = juce::jmin (buffer.getNumChannels(), other.getNumChannels());
    for (int ch = 0; ch < channels; ++ch)
    {
        float* y = buffer.getWritePointer (ch);
        const float* x = other.getReadPointer (ch);
        for (int i = 0; i < samples; ++i)
            y[i] += (x[i] - y[i]) * fade.at (i);
    }
    fade.advance (buffer.getNumSamples());
}
} // namespace vantoli
