#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include "dsp/ResamplingContainer.h"

#include "BandRouter.h"
#include "Fade.h"
#include "NamModel.h"
#include "SlotControls.h"
#include "SlotDefaults.h"
#include "SlotGains.h"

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

    // Prepares the band router (after the module is ready: it delays the bypassing bands
    // by the module's latency) and the bypass. Called once, off the audio thread.
    void prepareBanding (double rate, int maxBlockSize, int numChannels);

    using Resampler = dsp::ResamplingContainer<float, 1, 12>;

    // Runs the module on the first numSamples samples.
    virtual void processModule (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    // Automatic level commands and results, for the chain engine.
    void remeasureAutoLevel() noexcept { gains.remeasure(); }
    void restoreAutoLevel (float db) noexcept { gains.restore (db); }
    float autoGainDb() const noexcept { return gains.autoLevel().autoGainDb; }
    bool autoLevelSettled() const noexcept { return gains.autoLevel().settled; }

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
    double sampleRate = SlotDefaults::sampleRate;

    // The gains around the module, which bands it plays, and the slot's bypass, run by the chain engine. A state
    // that was never prepared plays wide and switches at once.
    SlotGains gains;
    BandRouter bands;
    BypassFade bypassFade;
    int fadeLength() const noexcept { return bands.fadeLength(); }

protected:
    void processConvolution (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    void processNam (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    void runCapture (int instance, float* channel, int numSamples) noexcept;
};
} // namespace vantoli
