#pragma once

#include <array>
#include <memory>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include "dsp/ResamplingContainer.h"

#include "NamModel.h"
#include "SlotDefaults.h"

namespace vantoli
{
// What a slot plays, as loading built it for the host settings: a capture (one, or one
// per channel), each in a resampler when it was trained at another rate, or an impulse
// response in a convolution. Built off the audio thread; process() never allocates.
class LoadedModule
{
public:
    using Resampler = dsp::ResamplingContainer<float, 1, 12>;

    // Runs the module on the first numSamples samples of buffer, in place.
    void process (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    // Message thread: gives a quality (0 to 1) to the captures. A capture that cannot
    // take it keeps playing at its current size; returns why, or an empty text.
    juce::String applyCaptureQuality (double quality) noexcept;

    // True when every capture was last given this quality (or there is none).
    bool hasCaptureQuality (double quality) const noexcept;

    ModuleKind kind = ModuleKind::empty;
    juce::String name;
    juce::String path;
    ChannelLayout layout = ChannelLayout::sharedCapture;
    int processChannels = 1;
    int latencySamples = 0;
    double modelSampleRate = 0.0;
    bool resampling = false;
    bool slimmable = false;
    bool truncated = false;
    int impulseResponseSamples = 0; // length of the loaded response at the host rate
    std::array<std::unique_ptr<NamModel>, 2> captures;
    std::array<std::unique_ptr<Resampler>, 2> resamplers;
    std::unique_ptr<juce::dsp::Convolution> convolution;

private:
    void processConvolution (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    void processNam (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    void runCapture (int instance, float* channel, int numSamples) noexcept;

    int activeCapture = 0;
};
} // namespace vantoli
