#pragma once

#include <array>
#include <atomic>

#include "SlotState.h"

namespace vantoli::test
{
// A module of the given kind that processes the given channels with the given latency.
inline LoadedModule spyModule (int channels, int latency = 0, ModuleKind kind = ModuleKind::capture, const juce::String& path = {})
{
    return LoadedModule (kind, path, {}, channels, latency);
}

// A slot state whose module records what it was given and scales the audio by a fixed
// gain. Records into fixed storage, so it never allocates on the audio thread.
class SpyState : public SlotState
{
public:
    explicit SpyState (int channels = 2, float moduleGain = 1.0f, int latency = 0, std::atomic<int>* destroyed = nullptr)
        : SpyState (spyModule (channels, latency), moduleGain, destroyed)
    {
    }

    SpyState (LoadedModule&& module, float moduleGain, std::atomic<int>* destroyed = nullptr)
        : SlotState (std::move (module)), gain (moduleGain), destroyedCounter (destroyed)
    {
    }

    ~SpyState() override
    {
        if (destroyedCounter != nullptr)
            ++*destroyedCounter;
    }

    void processModule (juce::AudioBuffer<float>& buffer, int numSamples) noexcept override
    {
        if (calls < (int) blockSizes.size())
        {
            blockSizes[(size_t) calls] = numSamples;
            channelCounts[(size_t) calls] = buffer.getNumChannels();
            channelsEqual[(size_t) calls] = buffer.getNumChannels() < 2
                                         || std::equal (buffer.getReadPointer (0), buffer.getReadPointer (0) + numSamples,
                                                        buffer.getReadPointer (1));
        }
        ++calls;
        buffer.applyGain (0, numSamples, gain);
        SlotState::processModule (buffer, numSamples);
    }

    float gain;
    std::atomic<int>* destroyedCounter;
    int calls = 0;
    std::array<int, 64> blockSizes {};
    std::array<int, 64> channelCounts {};
    std::array<bool, 64> channelsEqual {};
};

inline juce::AudioBuffer<float> constantBuffer (int channels, int samples, float value)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int ch = 0; ch < channels; ++ch)
        juce::FloatVectorOperations::fill (b.getWritePointer (ch), value, samples);
    return b;
}
} // namespace vantoli::test
