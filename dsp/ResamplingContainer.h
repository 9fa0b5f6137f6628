// Runs a processor that must see one sample rate (the inner rate) inside a host running
// at another (the outer rate). Each host block is converted to the inner rate, handed to
// the inner function, converted back, and exactly as many samples are returned as were
// given. To make that always possible the output side is pre-filled with silence at
// `Reset`; that pre-fill is the container's latency in host samples.
//
// Life cycle: construct with the inner rate, `Reset` with the host rate and largest block
// (allocates, may throw), then `ProcessBlock` on the audio thread (never allocates).
#pragma once

#include "dsp/Diagnostics.h"
#include "dsp/LanczosResampler.h"
#include "dsp/WDL_HeapBuf.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>

namespace dsp
{
template <typename T = double, int NCHANS = 2, std::size_t A = 12>
class ResamplingContainer
{
public:
    using Resampler = LanczosResampler<T, NCHANS, A>;

    explicit ResamplingContainer(double innerRate) : innerSampleRate(innerRate) {}

    // Prepares for a host rate and largest block, and pre-fills the converters. With the
    // same settings as last time it only silences the history. Throws
    // std::invalid_argument for a rate outside 1 Hz to 1 GHz or a block below one sample,
    // and std::runtime_error when the pre-fill cannot be completed; after a throw the
    // container is unprepared (silent) until the next successful Reset.
    void Reset(double sampleRate, int maxBlockSize)
    {
        try
        {
            prepare(sampleRate, maxBlockSize);
        }
        catch (...)
        {
            toInner.reset();
            toOuter.reset();
            outerSampleRate = 0.0;
            maxOuterBlock = 0;
            latency = 0;
            throw;
        }
    }

    // Converts numFrames samples of every channel through inner(in, out, frames), which
    // runs at the inner rate, and writes exactly numFrames samples to output. Input and
    // output may be the same channels. Blocks larger than the one given to Reset are
    // taken in pieces. Before the first Reset the output is silence.
    template <typename Inner>
    void ProcessBlock(T** input, T** output, int numFrames, Inner&& inner)
    {
        if (numFrames <= 0)
            return;
        if (!toInner || !toOuter)
        {
            for (int c = 0; c < NCHANS; ++c)
                std::fill(output[c], output[c] + numFrames, T(0));
            return;
        }

        T* in[NCHANS];
        T* out[NCHANS];
        for (int done = 0; done < numFrames;)
        {
            const int frames = std::min(maxChunk, numFrames - done);
            for (int c = 0; c < NCHANS; ++c)
            {
                in[c] = input[c] + done;
                out[c] = output[c] + done;
            }
            processChunk(in, out, frames, inner);
            done += frames;
        }
    }

    int GetLatency() const noexcept { return latency; }
    int GetMaxInnerBlockSize() const noexcept { return maxInnerBlock; }
    double GetInnerSampleRate() const noexcept { return innerSampleRate; }
    double GetOuterSampleRate() const noexcept { return outerSampleRate; }

private:
    void prepare(double sampleRate, int maxBlockSize)
    {
        if (!(sampleRate >= 1.0 && sampleRate <= 1.0e9) || !(innerSampleRate >= 1.0 && innerSampleRate <= 1.0e9)
            || maxBlockSize < 1)
            throw std::invalid_argument("The resampler needs sample rates from 1 Hz to 1 GHz and a block of at least one sample");

        if (sampleRate == outerSampleRate && maxBlockSize == maxOuterBlock && toInner && toOuter)
        {
            clearSamples();
            toInner->ClearHistory();
            toOuter->ClearHistory();
            return;
        }

        outerSampleRate = sampleRate;
        outerToInnerRatio = sampleRate / innerSampleRate;
        innerToOuterRatio = innerSampleRate / sampleRate;
        maxOuterBlock = maxBlockSize;
        const double innerBlock = std::ceil(maxBlockSize / outerToInnerRatio);
        if (innerBlock * sizeof(T) * NCHANS > static_cast<double>(std::numeric_limits<int>::max()))
            throw std::length_error("The resampler's block is too large");
        maxInnerBlock = static_cast<int>(innerBlock);
        maxChunk = std::min(maxOuterBlock,
                            std::max(1, static_cast<int>(std::floor(kMaxQueued * std::min(1.0, outerToInnerRatio)))));

        resizeSamples(outerInput, outerInputPointers, maxOuterBlock);
        resizeSamples(innerInput, innerInputPointers, maxInnerBlock);
        resizeSamples(innerOutput, innerOutputPointers, maxInnerBlock);

        toInner = std::make_unique<Resampler>(static_cast<float>(sampleRate), static_cast<float>(innerSampleRate));
        toOuter = std::make_unique<Resampler>(static_cast<float>(innerSampleRate), static_cast<float>(sampleRate));
        clearSamples();

        const std::size_t needOuter = toOuter->InputNeededFor(1);
        latency = static_cast<int>(toInner->InputNeededFor(needOuter));
        writeSilence(*toInner, static_cast<std::size_t>(latency));
        // The converted silence is not needed, only the converter's advance; the inner
        // buffer may be smaller than the pre-fill, so it is taken in pieces.
        std::size_t prefilled = 0;
        while (prefilled < needOuter)
        {
            const std::size_t piece = std::min(needOuter - prefilled, static_cast<std::size_t>(maxInnerBlock));
            const std::size_t popped = toInner->PopBlock(channels(innerInputPointers), piece);
            prefilled += popped;
            if (popped < piece)
                break;
        }
        clearSamples();
        if (prefilled < needOuter)
            throw std::runtime_error("Didn't get enough samples required for pre-population!");
        writeSilence(*toOuter, needOuter);
    }

    // A converter's ring holds 131072 samples; a piece of a block never queues more than
    // half of that in either converter, whatever the ratio.
    static constexpr double kMaxQueued = static_cast<double>(Resampler::kRingSize / 2);

    template <typename Inner>
    void processChunk(T** input, T** output, int numFrames, Inner& inner)
    {
        toInner->WriteInput(input, static_cast<std::size_t>(numFrames));

        const auto innerFrames = static_cast<std::size_t>(std::ceil(numFrames / outerToInnerRatio));
        T** innerIn = channels(innerInputPointers);
        T** innerOut = channels(innerOutputPointers);
        while (toInner->InputNeededFor(1) == 0)
        {
            const std::size_t popped = toInner->PopBlock(innerIn, innerFrames);
            if (popped > innerFrames)
                throw std::runtime_error("Got more encapsulated samples than the encapsulated DSP is prepared to handle!");
            inner(innerIn, innerOut, static_cast<int>(popped));
            toOuter->WriteInput(innerOut, popped);
        }

        const auto produced = static_cast<int>(toOuter->PopBlock(output, static_cast<std::size_t>(numFrames)));
        if (produced < numFrames)
        {
            char message[200];
            std::snprintf(message, sizeof(message),
                          "Did not yield enough samples (%d) to provide the required output buffer (expected%d)! "
                          "Filling with last sample...\n",
                          produced, numFrames);
            Warn(message);
            for (int c = 0; c < NCHANS; ++c)
            {
                const T last = produced > 0 ? output[c][produced - 1] : T(0);
                std::fill(output[c] + produced, output[c] + numFrames, last);
            }
        }

        toInner->RenormalizePhases();
        toOuter->RenormalizePhases();
    }

    static T** channels(WDL_HeapBuf& pointers) noexcept { return static_cast<T**>(pointers.Get()); }

    static void resizeSamples(WDL_HeapBuf& samples, WDL_HeapBuf& pointers, int frames)
    {
        const int sampleBytes = static_cast<int>(sizeof(T) * NCHANS * static_cast<std::size_t>(frames));
        const int pointerBytes = static_cast<int>(sizeof(T*)) * NCHANS;
        samples.Resize(sampleBytes, true);
        pointers.Resize(pointerBytes, true);
        if (samples.GetSize() != sampleBytes || pointers.GetSize() != pointerBytes)
            throw std::bad_alloc();
        T* data = static_cast<T*>(samples.Get());
        T** channelPointers = channels(pointers);
        for (int c = 0; c < NCHANS; ++c)
            channelPointers[c] = data + c * frames;
    }

    void clearSamples() noexcept
    {
        for (WDL_HeapBuf* samples : {&outerInput, &innerInput, &innerOutput})
            if (samples->GetSize() > 0)
                std::memset(samples->Get(), 0, static_cast<std::size_t>(samples->GetSize()));
    }

    static void writeSilence(Resampler& resampler, std::size_t frames)
    {
        constexpr std::size_t kPiece = 64;
        T zeros[NCHANS][kPiece] = {};
        const T* pieces[NCHANS];
        for (int c = 0; c < NCHANS; ++c)
            pieces[c] = zeros[c];
        for (std::size_t done = 0; done < frames; done += kPiece)
            resampler.WriteInput(pieces, std::min(kPiece, frames - done));
    }

    WDL_HeapBuf outerInput{4096};
    WDL_HeapBuf outerInputPointers{4096};
    WDL_HeapBuf innerInput{4096};
    WDL_HeapBuf innerInputPointers{4096};
    WDL_HeapBuf innerOutput{4096};
    WDL_HeapBuf innerOutputPointers{4096};
    double outerToInnerRatio = 0.0;
    double innerToOuterRatio = 0.0;
    double outerSampleRate = 0.0;
    int maxOuterBlock = 0;
    int maxInnerBlock = 0;
    int latency = 0;
    double innerSampleRate;
    std::unique_ptr<Resampler> toInner;
    std::unique_ptr<Resampler> toOuter;
    int maxChunk = 0;
};
} // namespace dsp
