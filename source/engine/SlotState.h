#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include "BandRouter.h"
#include "Fade.h"
#include "LoadedModule.h"
#include "SlotControls.h"
#include "SlotDefaults.h"
#include "SlotGains.h"

namespace vantoli
{
// One slot as the audio thread runs it: its module, the gains and automatic level around
// it, the router of its bands and its bypass. Built and prepared off the audio thread,
// then used only by the audio thread through processWide().
class SlotState
{
public:
    SlotState() = default;
    explicit SlotState (LoadedModule&& loaded) : module (std::move (loaded)) {}
    virtual ~SlotState();

    SlotState (const SlotState&) = delete;
    SlotState& operator= (const SlotState&) = delete;

    // Processes one block in place; buffer has processChannels channels or fewer.
    void processWide (juce::AudioBuffer<float>& buffer, const SlotControls& controls) noexcept;

    // Prepares the band router (after the module is ready: it delays the bypassing bands
    // by the module's latency) and the bypass. Called once, off the audio thread.
    void prepareBanding (double rate, int maxBlockSize, int numChannels);

    // Runs the module on the first numSamples samples.
    virtual void processModule (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    // Automatic level commands and results, for the chain engine.
    void remeasureAutoLevel() noexcept { gains.remeasure(); }
    void restoreAutoLevel (float db) noexcept { gains.restore (db); }
    float autoGainDb() const noexcept { return gains.autoLevel().autoGainDb; }
    bool autoLevelSettled() const noexcept { return gains.autoLevel().settled; }

    // The module the slot plays.
    LoadedModule module;
    double sampleRate = SlotDefaults::sampleRate;

    // The gains around the module, which bands it plays, and the slot's bypass, run by the chain engine. A state
    // that was never prepared plays wide and switches at once.
    SlotGains gains;
    BandRouter bands;
    BypassFade bypassFade;
    int fadeLength() const noexcept { return bands.fadeLength(); }

};
} // namespace vantoli
