/*
 * Runs a slot's loaded module in place and takes its parts from loading. Loading calls
 * setCaptures, setInterleavedCapture or setImpulseResponse, which fix the kind, channel layout and
 * latency; process then dispatches on the kind. Captures take one of three paths: one model fed
 * both channels interleaved in chunks, one instance for the first channel and another for the
 * rest, or one instance on channel 0 copied to the others. Each instance runs inside its resampler
 * when resampling is on.
 */
#include "LoadedModule.h"

#include "Approx.h"

namespace vantoli
{
void LoadedModule::setCaptures (std::array<std::unique_ptr<NamModel>, 2> instances,
                                std::array<std::unique_ptr<Resampler>, 2> resamplersOfInstances, bool resampled)
{
    moduleKind = ModuleKind::capture;
    captures = std::move (instances);
    resamplers = std::move (resamplersOfInstances);
    resamples = resampled;
    // Name, slimming and trained rate come from the first capture; an empty name keeps the name
    // given at construction.
    if (captures[0] != nullptr)
    {
        if (captures[0]->info.name.isNotEmpty())
            displayName = captures[0]->info.name;
        canSlim = captures[0]->info.slimmable;
        trainedRate = captures[0]->info.expectedSampleRate;
    }
    if (captures[1] != nullptr)
        channelLayout = ChannelLayout::capturePerChannel;
    else
    {
        channelLayout = ChannelLayout::sharedCapture;
        moduleChannels = 1;
    }
    // Latency is resampler 0's when resampling, otherwise reported as 0.
    latency = resamples && resamplers[0] != nullptr ? resamplers[0]->GetLatency() : 0;
}

void LoadedModule::setInterleavedCapture (std::unique_ptr<NamModel> instance, int maxBlockSize)
{
    // setCaptures with no second capture forces one channel and a shared layout, so the channel
    // count is saved here and both are put back after it.
    const int channels = moduleChannels;
    setCaptures ({ std::move (instance), nullptr }, {}, false);
    moduleChannels = channels;
    channelLayout = ChannelLayout::capturePerChannel;
    // Room for maxBlockSize stereo frames; jmax keeps the vector non-empty, which is what sends
    // processNam down the interleaved path.
    interleavedFrames.assign ((size_t) juce::jmax (1, maxBlockSize) * 2, 0.0f);
}

void LoadedModule::setImpulseResponse (std::unique_ptr<juce::dsp::Convolution> loaded, int samplesAtHostRate, bool cutShort)
{
    moduleKind = ModuleKind::impulseResponse;
    convolver = std::move (loaded);
    responseSamples = samplesAtHostRate;
    wasTruncated = cutShort;
    latency = convolver != nullptr ? convolver->getLatency() : 0;
}

juce::String LoadedModule::applyCaptureQuality (double quality) noexcept
{
    // Captures change in array order, so when the second throws, the first has already taken the
    // new quality.
    try
    {
        for (auto& capture : captures)
            if (capture != nullptr)
                capture->setQuality (quality);
        return {};
    }
    catch (const std::exception& e)
    {
        return juce::String::fromUTF8 (e.what());
    }
    catch (...)
    {
        return "unknown error";
    }
}

bool LoadedModule::hasCaptureQuality (double quality) const noexcept
{
    for (const auto& capture : captures)
        if (capture != nullptr && ! approximatelyEqual (capture->quality, quality))
            return false;
    return true;
}

void LoadedModule::process (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    if (moduleKind == ModuleKind::impulseResponse)
        processConvolution (buffer, numSamples);
    else if (moduleKind == ModuleKind::capture)
        processNam (buffer, numSamples);
}

void LoadedModule::processNam (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    const int channels = buffer.getNumChannels();
    if (captures[0] == nullptr || channels < 1 || numSamples < 1)
        return;

    if (! interleavedFrames.empty())
    {
        runInterleaved (buffer, numSamples);
        return;
    }

    if (channelLayout == ChannelLayout::capturePerChannel && captures[1] != nullptr)
    {
        runCapture (0, buffer.getWritePointer (0), numSamples);
        for (int c = 1; c < channels; ++c)
            runCapture (1, buffer.getWritePointer (c), numSamples);
        return;
    }

    runCapture (0, buffer.getWritePointer (0), numSamples);
    // When the buffer is flagged as cleared, the other channels are left as they are.
    if (! buffer.hasBeenCleared())
        for (int c = 1; c < channels; ++c)
            buffer.copyFrom (c, 0, buffer, 0, 0, numSamples);
}

void LoadedModule::runCapture (int instance, float* channel, int numSamples) noexcept
{
    if (resamples && resamplers[(size_t) instance] != nullptr)
    {
        // The callback captures only this, so the instance it should run is passed through
        // activeCapture.
        activeCapture = instance;
        float* io[1] = { channel };
        // The resampler calls back with blocks at the capture's trained rate, reading and writing
        // the same channel.
        resamplers[(size_t) instance]->ProcessBlock (io, io, numSamples, [this] (float** in, float** out, int frames) {
            auto& capture = captures[(size_t) activeCapture];
            if (capture != nullptr && capture->dsp != nullptr && frames > 0)
                capture->dsp->process (in, out, frames);
        });
        return;
    }

    if (auto& capture = captures[(size_t) instance]; capture != nullptr && capture->dsp != nullptr)
    {
        float* io[1] = { channel };
        capture->dsp->process (io, io, numSamples);
    }
}

void LoadedModule::runInterleaved (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    auto& capture = captures[0];
    if (capture == nullptr || capture->dsp == nullptr)
        return;
    const int channels = buffer.getNumChannels();
    float* left = buffer.getWritePointer (0);
    float* right = channels > 1 ? buffer.getWritePointer (1) : nullptr;
    float* frames = interleavedFrames.data();
    // Frames per pass: with maxBlockSize 512 there are 1024 floats, so a 1300-sample block runs as
    // 512, 512 and 276.
    const int chunk = (int) interleavedFrames.size() / 2;
    for (int start = 0; start < numSamples; start += chunk)
    {
        const int n = juce::jmin (chunk, numSamples - start);
        for (int i = 0; i < n; ++i)
        {
            frames[2 * i] = left[start + i];
            // A mono buffer feeds its one channel into both halves of each frame.
            frames[2 * i + 1] = right != nullptr ? right[start + i] : left[start + i];
        }
        float* io[1] = { frames };
        capture->dsp->process (io, io, 2 * n);
        for (int i = 0; i < n; ++i)
        {
            left[start + i] = frames[2 * i];
            if (right != nullptr)
                right[start + i] = frames[2 * i + 1];
        }
    }
    // Channels past the second take the right output.
    for (int c = 2; c < channels; ++c)
        buffer.copyFrom (c, 0, buffer, 1, 0, numSamples);
}

void LoadedModule::processConvolution (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    if (convolver == nullptr)
        return;
    juce::dsp::AudioBlock<float> block (buffer.getArrayOfWritePointers(), (size_t) buffer.getNumChannels(), (size_t) numSamples);
    convolver->process (juce::dsp::ProcessContextReplacing<float> (block));
}
} // namespace vantoli
