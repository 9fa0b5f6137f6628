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

// A bypass switch that crossfades: 0 plays what a processor makes of its input, 1 the
// input itself. While it moves, the input of the samples that fade is kept and mixed
// back in. Prepared off the audio thread; until then it switches at once.
class BypassFade
{
public:
    // Room for the input of one fade of the given channels; allocates.
    void prepare (double rate, int numChannels)
    {
        length = fadeSamplesAt (rate);
        input.setSize (juce::jmax (1, numChannels), length, false, false, true);
        input.clear();
        reset();
    }

    // The next block starts where the switch is, with no fade.
    void reset() noexcept { started = false; }

    // Moves the fade on when the switch has changed. False when wholly bypassed: the
    // block then passes as it came and the processor need not run.
    bool follow (bool bypass, int numChannels) noexcept
    {
        const bool roomForInput = length > 0 && input.getNumChannels() >= numChannels;
        if (! started || ! roomForInput)
            fade.snap (bypass);
        else
            fade.turn (bypass, length);
        started = true;
        return fade.moving() || ! fade.isOn();
    }

    // Runs process (samples) on the block, then mixes the kept input in. Fading out, the
    // processor runs only until the fade ends (the samples it is given): after it, the
    // block is bypassed.
    template <typename Process>
    void process (juce::AudioBuffer<float>& buffer, Process&& processSamples) noexcept
    {
        const int n = buffer.getNumSamples();
        const int faded = fade.moving() ? juce::jmin (n, fade.samplesLeft()) : 0;
        const int samples = fade.moving() && fade.isOn() ? faded : n;
        for (int ch = 0; ch < buffer.getNumChannels() && faded > 0; ++ch)
            input.copyFrom (ch, 0, buffer, ch, 0, faded);

        processSamples (samples);

        if (faded > 0)
            crossfade (buffer, input, faded, fade);
    }

    bool moving() const noexcept { return fade.moving(); }

private:
    Fade fade;
    int length = 0;
    bool started = false;
    juce::AudioBuffer<float> input;
};
} // namespace vantoli
