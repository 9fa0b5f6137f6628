#pragma once

#include <array>

#include <juce_audio_processors/juce_audio_processors.h>

#include "SlotStatus.h"
#include "SlotValues.h"

namespace vantoli
{
class FilePicker;
class Tone3000Jobs;

// What the window reads and changes of the processor. The processor implements it; the
// window knows nothing else of it. Everything here is called on the message thread.
class EditorModel
{
public:
    virtual ~EditorModel() = default;

    virtual juce::AudioProcessorValueTreeState& parameterTree() = 0;
    // The current real parameter values as the page's `params` object.
    virtual juce::var parameterSnapshot() const = 0;

    virtual juce::String getChainJson() const = 0;
    // Stores the text when it differs from the stored one; true when it was stored.
    virtual bool setChainJson (const juce::String& json) = 0;
    virtual void reloadChain() = 0;
    virtual void requestRemeasure (int slot) = 0;

    virtual int getStatusVersion() const = 0;
    virtual std::array<SlotStatus, numSlots> getSlotStatuses() const = 0;

    virtual juce::File getLibraryDirectory() const = 0;
    // True when the plug-in runs as its own application, with no host to hand keys to.
    virtual bool isStandalone() const = 0;

    virtual Tone3000Jobs& tone3000() = 0;
    // Asks the player for a file to load into a slot.
    virtual FilePicker& filePicker() = 0;
};
} // namespace vantoli
