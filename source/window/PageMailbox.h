#pragma once

#include <functional>
#include <memory>

#include <juce_events/juce_events.h>

namespace vantoli
{
class HeldPageEvents;
class UiProtocol;

// Where background work sends its results. A mailbox may be copied to and used from any
// thread; each delivery runs later on the message thread and is dropped when the window
// has closed meanwhile.
class PageMailbox
{
public:
    PageMailbox() = default;
    explicit PageMailbox (UiProtocol& protocol);

    // Sends an event to the page.
    void send (const juce::String& name, const juce::var& payload) const;
    // Sends an event to the page, or, when the window has closed or its page cannot be
    // reached, keeps it in `held` for the next page's `ready`.
    void sendOrHold (const juce::String& name, const juce::var& payload, std::shared_ptr<HeldPageEvents> held) const;
    // Sends a result of the browse with this generation, unless a newer browse started.
    void sendForBrowse (int generation, const juce::String& name, const juce::var& payload) const;
    // Runs `work` on the message thread after the results sent so far, unless the window
    // has closed or a newer browse started.
    void afterBrowse (int generation, std::function<void()> work) const;
    // Tells the page the sign-in state changed (`auth`, and the favourites when signed in).
    void authChanged() const;

private:
    juce::WeakReference<UiProtocol> target;
};
} // namespace vantoli
