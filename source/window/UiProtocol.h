#pragma once

#include <array>
#include <atomic>
#include <functional>

#include <juce_events/juce_events.h>

#include "EditorModel.h"
#include "PageMailbox.h"
#include "Tone3000Jobs.h"
#include "UiTransport.h"

namespace vantoli
{
// Every message between the page and the native side, and what the native side does
// with each; knows nothing of windows or sockets. Lives on the message thread: the
// transport hands it the page's events, its owner's 33 ms timer calls tick().
//
// Nothing is sent before the page's `ready`, nor while no page is showing: events are
// then dropped, not queued.
class UiProtocol
{
public:
    // The page's events, in the order the listeners are registered.
    static const std::array<const char*, 13> pageEvents;

    UiProtocol (EditorModel& model, UiTransport& transport);
    ~UiProtocol();

    // Runs one page event; unknown names and malformed payloads change nothing.
    void handlePageEvent (const juce::String& name, const juce::var& payload);

    // The timer's work: parameters, then slot status, each only when it changed.
    void tick();

    void sendParametersToUi();
    void sendChainStatusToUi();
    void emitAuthState();
    void reportError (const juce::String& message);

    // Sends one event, when the page has said `ready` and is showing.
    void send (const juce::String& name, const juce::var& payload);
    bool canReachPage() const;

    // The newest browse; results of older ones are dropped.
    int currentBrowseGeneration() const noexcept { return browseGeneration.load(); }
    bool isPageReady() const noexcept { return pageReady; }

    // Runs when the page hands a space press to the host (`hostSpace`).
    std::function<void()> onHostSpace;

private:
    void ready();
    void param (const juce::var&);
    void chain (const juce::var&);
    void remeasure (const juce::var&);
    void signIn();
    void signOut();
    void browse (const juce::var&);
    void models (const juce::var&);
    void apply (const juce::var&);
    void favorite (const juce::var&);
    void history();
    void pickFile (const juce::var&);

    PageMailbox mailbox();

    EditorModel& model;
    UiTransport& transport;

    bool pageReady = false;
    bool paramsSent = false;
    juce::String lastParamsText;
    int lastStatusVersion = -1;
    std::atomic<int> browseGeneration { 0 };

    JUCE_DECLARE_WEAK_REFERENCEABLE (UiProtocol)
    JUCE_DECLARE_NON_COPYABLE (UiProtocol)
};
} // namespace vantoli
