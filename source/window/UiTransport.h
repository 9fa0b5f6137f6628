#pragma once

#include <functional>

#include <juce_core/juce_core.h>

namespace vantoli
{
// How the protocol reaches the page: the loopback page server on Linux, JUCE's own web
// view bridge where it has one. Used on the message thread only.
class UiTransport
{
public:
    virtual ~UiTransport() = default;

    // Sends one event to the page, or drops it when no page is showing.
    virtual void emitToPage (const juce::String& name, const juce::var& payload) = 0;

    // True while the page can receive events.
    virtual bool isPageShowing() const = 0;

    // Called on the message thread for each event the page sends.
    std::function<void (const juce::String& name, const juce::var& payload)> onPageEvent;
};
} // namespace vantoli
