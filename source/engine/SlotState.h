#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include "BandRouter.h"
#include "Fade.h"
#include "LoadedModule.h"
#include "ProcessSpec.h"
#include "SlotControls.h"
#include "SlotDefaults.h"
#include "SlotGains.h"

namespace vantoli
{
// One block of a slot's audio, processed in place, and the controls it is processed with.
struct SlotContext
{
    juce::AudioBuffer<float>& buffer;
    const SlotControls& controls;
};

// One slot as the audio thread runs it: its module, the gains and automatic level around
// it, the router of its bands and its bypass. Built and prepared off the audio thread,
// then used only by the audio thread. A state that was never prepared plays wide and
// switches at once.
class SlotState
{
public:
    SlotState() = default;
    explicit SlotState (LoadedModule&& loaded) : loadedModule (std::move (loaded)) {}
    virtual ~SlotState();

    SlotState (const SlotState&) = delete;
    SlotState& operator= (const SlotState&) = delete;

    // Sizes the band router (after the module is ready: it delays the bypassing bands by
    // the module's latency) and the bypass for the host settings. Off the audio thread.
    void prepare (const ProcessSpec& spec);

    // The next block starts at the current controls without a fade, as the first block
    // after prepare() does, and the band filters and the bypassing bands' delay start
    // from silence. The module keeps its own state.
    void reset() noexcept;

    // Follows the slot's bypass switch; false while the slot is wholly bypassed, when
    // process() would leave the audio as it is.
    bool followBypass (bool bypass, int numChannels) noexcept { return bypassFade.follow (bypass, numChannels); }

    // Processes one block in place, crossfading a change of bypass. Channels beyond the
    // module's take the last channel it processed.
    void process (const SlotContext& context) noexcept;

    // Processes one block in place, bypass aside; the buffer has the module's channels or fewer.
    void processWide (juce::AudioBuffer<float>& buffer, const SlotControls& controls) noexcept;

    // Runs the module on the first numSamples samples.
    virtual void processModule (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    // The module the slot plays.
    const LoadedModule& module() const noexcept { return loadedModule; }

    // Message thread: gives a quality (0 to 1) to the module's captures; returns why a
    // capture could not take it, or an empty text.
    juce::String applyCaptureQuality (double quality) noexcept { return loadedModule.applyCaptureQuality (quality); }
    bool hasCaptureQuality (double quality) const noexcept { return loadedModule.hasCaptureQuality (quality); }

    // Automatic level commands and results, for the chain engine.
    void remeasureAutoLevel() noexcept { gains.remeasure(); }
    void restoreAutoLevel (float db) noexcept { gains.restore (db); }
    float autoGainDb() const noexcept { return gains.autoLevel().autoGainDb; }
    float autoGainLinear() const noexcept { return gains.autoLevel().autoGainLinear; }
    bool autoLevelSettled() const noexcept { return gains.autoLevel().settled; }

    // The length of a change of bands or of bypass, and whether one is playing out.
    int fadeLength() const noexcept { return bands.fadeLength(); }
    bool bandsMoving() const noexcept { return bands.bandsMoving(); }
    bool bandsFading() const noexcept { return bands.fading(); }
    bool bypassMoving() const noexcept { return bypassFade.moving(); }

private:
    LoadedModule loadedModule;
    double sampleRate = SlotDefaults::sampleRate;
    SlotGains gains;
    BandRouter bands;
    BypassFade bypassFade;
};
} // namespace vantoli
