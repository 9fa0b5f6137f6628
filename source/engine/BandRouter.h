#pragma once

#include <array>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include "BandSplitter.h"
#include "Fade.h"
#include "ProcessSpec.h"
#include "SlotControls.h"
#include "SlotDefaults.h"

namespace vantoli
{
// Decides which of a slot's bands go through its processing. With all bands chosen the
// whole signal does (the wide path); any other choice splits it into low, mid and high,
// sends the chosen bands through and the others around, delayed by the module's latency
// so that they stay aligned. A change of bands crossfades. Prepared off the audio thread;
// process() never allocates.
class BandRouter
{
public:
    // Sizes the band buffers and the delay for the host settings (all the output's
    // channels) and the module's latency.
    void prepare (const ProcessSpec& spec, int latencySamples);

    // Clears the filters and the delay; the next first block sets the bands again.
    void reset() noexcept;

    // Routes one block in place; processChosen (buffer) processes the bands that go through
    // (all of buffer on the wide path, a view of the chosen bands otherwise). A first
    // block starts at its bands without a fade.
    template <typename Process>
    void process (juce::AudioBuffer<float>& buffer, const SlotControls& controls, bool firstBlock, Process&& processChosen) noexcept
    {
        const int n = buffer.getNumSamples();
        const bool roomToSplit = lowBand.getNumSamples() >= n && moduleBuffer.getNumSamples() >= n;
        followBands (controls.bandsMask, firstBlock, roomToSplit);

        if (fading())
        {
            const int m = mixFadingBands (buffer, controls);
            juce::AudioBuffer<float> moduleView (moduleBuffer.getArrayOfWritePointers(), juce::jmax (1, m), n);
            processChosen (moduleView);
            recombineFaded (buffer, m);
        }
        else if (splitFade.isOn())
        {
            const int m = routeBands (buffer, controls);
            juce::AudioBuffer<float> moduleView (moduleBuffer.getArrayOfWritePointers(), juce::jmax (1, m), n);
            processChosen (moduleView);
            recombine (buffer, m);
        }
        else
        {
            processChosen (buffer);
        }
    }

    // The length of a change of bands.
    int fadeLength() const noexcept { return fadeSamples; }

    // True while the split amount or a band's weight moves.
    bool bandsMoving() const noexcept
    {
        return splitFade.moving() || bandFades[0].moving() || bandFades[1].moving() || bandFades[2].moving();
    }
    // True while a change of bands still plays out, bypassing bands in the delay included.
    bool fading() const noexcept { return bandsMoving() || wideIn > 0; }

private:
    void followBands (int mask, bool firstBlock, bool roomToSplit) noexcept;
    void updateSplitter (const SlotControls& controls) noexcept;
    // Splits the first n samples of every channel into the band buffers. A filter state
    // that is no longer finite afterwards is cleared; returns false then.
    bool splitBands (const juce::AudioBuffer<float>& buffer, int n) noexcept;
    // Delays the bypassing bands in dryBuffer by the module latency; the delay is
    // cleared after a block whose bands were not finite.
    void delayDryBands (int channels, int n, bool bandsFinite) noexcept;
    // Fill moduleBuffer and dryBuffer from the block; return the channels routed.
    int mixFadingBands (const juce::AudioBuffer<float>& buffer, const SlotControls& controls) noexcept;
    int routeBands (const juce::AudioBuffer<float>& buffer, const SlotControls& controls) noexcept;
    // Write the processed and the bypassing bands back into the block.
    void recombineFaded (juce::AudioBuffer<float>& buffer, int m) noexcept;
    void recombine (juce::AudioBuffer<float>& buffer, int m) noexcept;

    BandSplitter splitter;
    juce::AudioBuffer<float> lowBand, midBand, highBand, moduleBuffer, dryBuffer;
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::None> dryDelay { 1 };
    int bandDelaySamples = 0;
    float lastLowHz = 0.0f;
    float lastHighHz = 0.0f;
    Slope lastSlope = SlotDefaults::slope;
    int fadeSamples = 0;

    // The split amount (0 the wide path, 1 split) and each band's weight into the module
    // (low, mid, high), turned by a change of bands; the bands they were turned to; and
    // the samples until the wide path may take over again, once the bypassing bands
    // still in the delay have played out.
    Fade splitFade;
    std::array<Fade, 3> bandFades;
    int fadedMask = SlotDefaults::allBands;
    int wideIn = 0;
};
} // namespace vantoli
