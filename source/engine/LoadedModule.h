#pragma once

#include <array>
#include <memory>
#include <vector>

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

    // Nothing to play.
    LoadedModule() = default;

    // A module known by what it is, where it came from and the channels it processes,
    // with nothing to play yet: loading then gives it its captures or its response.
    LoadedModule (ModuleKind kind, const juce::String& path, const juce::String& name, int processChannels, int latencySamples = 0)
        : moduleKind (kind), sourcePath (path), displayName (name), moduleChannels (processChannels), latency (latencySamples)
    {
    }

    // Loading: the captures, prepared for the host settings (the second, when there is one,
    // plays the second channel; without it every channel plays through the first) and
    // their resamplers when they were trained at another rate.
    void setCaptures (std::array<std::unique_ptr<NamModel>, 2> instances, std::array<std::unique_ptr<Resampler>, 2> resamplersOfInstances,
                      bool resampled);

    // Loading: one capture that plays the two channels at once, their frames interleaved
    // (it was made to interleave two signals and prepared for twice maxBlockSize frames):
    // each channel still has a capture of its own, with one set of weights for both.
    void setInterleavedCapture (std::unique_ptr<NamModel> instance, int maxBlockSize);

    // Loading: an impulse response loaded into a prepared convolution; its length at the
    // host rate and whether it was cut short.
    void setImpulseResponse (std::unique_ptr<juce::dsp::Convolution> loaded, int samplesAtHostRate, bool cutShort);

    // Runs the module on the first numSamples samples of buffer, in place.
    void process (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    // Message thread: gives a quality (0 to 1) to the captures. A capture that cannot
    // take it keeps playing at its current size; returns why, or an empty text.
    juce::String applyCaptureQuality (double quality) noexcept;

    // True when every capture was last given this quality (or there is none).
    bool hasCaptureQuality (double quality) const noexcept;

    ModuleKind kind() const noexcept { return moduleKind; }
    const juce::String& name() const noexcept { return displayName; }
    const juce::String& path() const noexcept { return sourcePath; }
    ChannelLayout layout() const noexcept { return channelLayout; }
    int processChannels() const noexcept { return moduleChannels; }
    int latencySamples() const noexcept { return latency; }
    double modelSampleRate() const noexcept { return trainedRate; } // 0 when the capture does not say
    bool resampling() const noexcept { return resamples; }
    bool slimmable() const noexcept { return canSlim; }
    bool truncated() const noexcept { return wasTruncated; }
    int impulseResponseSamples() const noexcept { return responseSamples; } // length of the response at the host rate

    // Capture instance 0 or 1, or null. An interleaved capture is instance 0 alone.
    const NamModel* capture (int instance) const noexcept
    {
        return juce::isPositiveAndBelow (instance, 2) ? captures[(size_t) instance].get() : nullptr;
    }

    // The convolution of an impulse response, or null. Runs only where process() would:
    // a tool without an audio thread may run it on silence until its response is in place.
    juce::dsp::Convolution* convolution() const noexcept { return convolver.get(); }

private:
    void processConvolution (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    void processNam (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    void runCapture (int instance, float* channel, int numSamples) noexcept;
    void runInterleaved (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    ModuleKind moduleKind = ModuleKind::empty;
    juce::String sourcePath;
    juce::String displayName;
    int moduleChannels = 1;
    int latency = 0;
    ChannelLayout channelLayout = ChannelLayout::sharedCapture;
    double trainedRate = 0.0;
    bool resamples = false;
    bool canSlim = false;
    bool wasTruncated = false;
    int responseSamples = 0;
    std::array<std::unique_ptr<NamModel>, 2> captures;
    std::array<std::unique_ptr<Resampler>, 2> resamplers;
    std::unique_ptr<juce::dsp::Convolution> convolver;
    std::vector<float> interleavedFrames; // empty unless one capture plays both channels

    int activeCapture = 0;
};
} // namespace vantoli
