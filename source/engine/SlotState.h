#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include "dsp/ResamplingContainer.h"

#include "AutoLevel.h"
#include "BandSplitter.h"
#include "Fade.h"
#include "NamModel.h"
#include "SlotControls.h"
#include "SlotDefaults.h"

namespace vantoli
{
// Everything one slot needs to process audio: its module, the objects that adapt the
// module to the host, the gain ramps and the automatic level state. Built and prepared
// off the audio thread, then used only by the audio thread through processWide().
class SlotState
{
public:
    SlotState() = default;
    virtual ~SlotState();

    SlotState (const SlotState&) = delete;
    SlotState& operator= (const SlotState&) = delete;

    // Processes one block in place; buffer has processChannels channels or fewer.
    void processWide (juce::AudioBuffer<float>& buffer, const SlotControls& controls) noexcept;

    // Multiplies the first numSamples samples by a gain ramped linearly (in the linear
    // domain) from currentDb to targetDb, then moves currentDb to targetDb. A currentDb
    // that is not finite starts from targetDb.
    static void applyRampedGain (juce::AudioBuffer<float>& buffer, int numSamples, float& currentDb, float targetDb) noexcept;

    // Prepares the band splitter, its work buffers, the delay of the bypassing bands and
    // the crossfades. Called once, off the audio thread, after the module is ready.
    void prepareBanding (double rate, int maxBlockSize, int numChannels);

    using Resampler = dsp::ResamplingContainer<float, 1, 12>;

    // Runs the module, then automatic level.
    virtual void processModule (juce::AudioBuffer<float>& buffer, bool autoLevelOn, float inputPeak, int numSamples) noexcept;

    // Automatic level commands and results, for the chain engine.
    void remeasureAutoLevel() noexcept { autoLevel.resetMeasurement(); }
    void restoreAutoLevel (float db) noexcept { autoLevel.restore (db); }
    float autoGainDb() const noexcept { return autoLevel.autoGainDb; }
    bool autoLevelSettled() const noexcept { return autoLevel.settled; }

    // Message thread: gives a quality (0 to 1) to the state's captures. A capture that
    // cannot take it keeps playing at its current size; returns why, or an empty text.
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
    int activeCapture = 0;
    std::unique_ptr<juce::dsp::Convolution> convolution;
    BandSplitter splitter;
    juce::AudioBuffer<float> lowBand, midBand, highBand, moduleBuffer, dryBuffer;
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::None> dryDelay { 1 };
    int bandDelaySamples = 0;
    float lastLowHz = 0.0f;
    float lastHighHz = 0.0f;
    Slope lastSlope = SlotDefaults::slope;
    float currentInputDb = 0.0f;
    float currentOutputDb = 0.0f;
    bool gainsStarted = false;
    AutoLevel autoLevel;
    double sampleRate = SlotDefaults::sampleRate;

    // The length of a change of bands, and the slot's bypass, run by the chain engine. A
    // state that was never prepared switches at once.
    int fadeLength = 0;
    BypassFade bypassFade;

    // The split amount (0 the wide path, 1 split) and each band's weight into the module
    // (low, mid, high), turned by a change of bands; the bands they were turned to; and
    // the samples until the wide path may take over again, once the bypassing bands
    // still in the delay have played out.
    Fade splitFade;
    std::array<Fade, 3> bandFades;
    int fadedMask = SlotDefaults::allBands;
    int wideIn = 0;

protected:
    void processBands (juce::AudioBuffer<float>& buffer, const SlotControls& controls) noexcept;
    void followBands (int mask, bool firstBlock, bool roomToSplit) noexcept;
    void processBandFade (juce::AudioBuffer<float>& buffer, const SlotControls& controls) noexcept;
    void updateSplitter (const SlotControls& controls) noexcept;
    // Splits the first n samples of every channel into the band buffers. A filter state
    // that is no longer finite afterwards is cleared; returns false then.
    bool splitBands (const juce::AudioBuffer<float>& buffer, int n) noexcept;
    // Delays the bypassing bands in dryBuffer by the module latency; the delay is
    // cleared after a block whose bands were not finite.
    void delayDryBands (int channels, int n, bool bandsFinite) noexcept;
    void processWithGains (juce::AudioBuffer<float>& buffer, const SlotControls& controls) noexcept;
    void processConvolution (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    void processNam (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    void runCapture (int instance, float* channel, int numSamples) noexcept;
};
} // namespace vantoli
