/*
 * Dispatches page events by name to handlers that check the payload. Each handler acts on the
 * editor model or passes network work to Tone3000Jobs along with a PageMailbox. PageMailbox is the
 * way back from worker threads: every call posts to the message thread and finds the protocol
 * through a weak reference, so replies that arrive after the protocol is gone are dropped. Each
 * browse gets the next generation number, and browse replies and follow-up work run only while
 * their generation is the newest. tick() sends parameters and slot status only when they change.
 * `ready` resets those trackers, so a new page gets a full set.
 */
#include "UiProtocol.h"

#include "ChainDescription.h"
#include "FilePicker.h"
#include "HeldPageEvents.h"
#include "JsonValues.h"

namespace vantoli
{
namespace
{
// All on one line. The same text is stored as the chain and compared between parameter snapshots.
juce::String compactJson (const juce::var& value) { return juce::JSON::toString (value, true); }

juce::String textOf (const juce::var& payload, const char* key) { return payload[key].toString(); }

juce::var statusObject (const SlotStatus& s)
{
    return makeObject ({
        { "state", SlotStatus::stateText (s.state) },
        { "name", s.name },
        { "message", s.message },
        { "resampling", s.resampling },
        { "truncated", s.truncated },
        { "slimmable", s.slimmable },
        { "autoGainDb", (double) s.autoGainDb },
        { "autoGainSettled", s.autoGainSettled },
    });
}
} // namespace

const std::array<const char*, 13> UiProtocol::pageEvents {
    "chain", "param", "remeasure", "signIn", "signOut", "browse",
    "models", "apply", "favorite", "history", "pickFile", "hostSpace", "ready",
};

UiProtocol::UiProtocol (EditorModel& m, UiTransport& t) : model (m), transport (t) {}

// Weak references are cleared first, so mailbox deliveries and file-picker callbacks that run
// later find null.
UiProtocol::~UiProtocol() { masterReference.clear(); }

PageMailbox UiProtocol::mailbox() { return PageMailbox (*this); }

void UiProtocol::handlePageEvent (const juce::String& name, const juce::var& payload)
{
    if (name == "ready") ready();
    else if (name == "param") param (payload);
    else if (name == "chain") chain (payload);
    else if (name == "remeasure") remeasure (payload);
    else if (name == "signIn") signIn();
    else if (name == "signOut") signOut();
    else if (name == "browse") browse (payload);
    else if (name == "models") models (payload);
    else if (name == "apply") apply (payload);
    else if (name == "favorite") favorite (payload);
    else if (name == "history") history();
    else if (name == "pickFile") pickFile (payload);
    else if (name == "hostSpace" && onHostSpace != nullptr) onHostSpace();
}

// pageReady is set by `ready` and never cleared here, so the transport's showing state is what
// stops sends once the page goes away.
bool UiProtocol::canReachPage() const { return pageReady && transport.isPageShowing(); }

void UiProtocol::send (const juce::String& name, const juce::var& payload)
{
    if (canReachPage())
        transport.emitToPage (name, payload);
}

void UiProtocol::tick()
{
    if (! pageReady)
        return;
    sendParametersToUi();
    sendChainStatusToUi();
}

void UiProtocol::ready()
{
    // Set first so the sends below are not dropped.
    pageReady = true;
    const auto chainText = model.getChainJson();
    if (chainText.isNotEmpty())
        send ("restore", parseChainText (chainText));
    emitAuthState();
    // Held events are taken only when they can be delivered. Otherwise they stay for a later
    // `ready`, since each is handed out once.
    if (canReachPage())
        for (const auto& held : model.tone3000().takeHeldEvents())
            send (held.name, held.payload);
    // Resetting both trackers makes the next tick send parameters and slot status to the new page,
    // even if they are unchanged.
    paramsSent = false;
    lastStatusVersion = -1;
}

void UiProtocol::param (const juce::var& payload)
{
    auto* parameter = model.parameterTree().getParameter (textOf (payload, "id"));
    if (parameter == nullptr)
        return;
    // A missing value reads as 0. Values that are not finite are ignored.
    const auto value = (float) (double) payload["value"];
    if (! std::isfinite (value))
        return;
    const auto normalised = parameter->convertTo0to1 (value);
    // A value that matches the parameter to within 1e-6 of its normalised range does not notify
    // the host again.
    if (std::abs (normalised - parameter->getValue()) > 1.0e-6f)
        parameter->setValueNotifyingHost (normalised);
}

void UiProtocol::chain (const juce::var& payload)
{
    // The chain is reloaded only when the model accepts the new text.
    if (model.setChainJson (compactJson (payload)))
        model.reloadChain();
}

void UiProtocol::remeasure (const juce::var& payload)
{
    // Read as an integer by truncation; out-of-range slots are ignored downstream.
    const auto slot = (double) payload["slot"];
    // Clamped to -1..numSlots after truncating. For example, 2.9 becomes 2 and -5 becomes -1.
    if (std::isfinite (slot))
        model.requestRemeasure ((int) juce::jlimit (-1.0, (double) numSlots, std::trunc (slot)));
}

void UiProtocol::signIn() { model.tone3000().signIn (mailbox()); }

void UiProtocol::signOut()
{
    model.tone3000().signOut();
    emitAuthState();
}

void UiProtocol::browse (const juce::var& payload)
{
    juce::StringArray paths;
    // The list is deduplicated. The single `path` field is used only when the list is absent or
    // empty.
    if (const auto* list = payload["paths"].getArray())
        for (const auto& p : *list)
            paths.addIfNotAlreadyThere (p.toString());
    if (paths.isEmpty())
        paths.add (textOf (payload, "path"));

    juce::StringArray usable;
    // Whitespace-only entries are dropped, but kept entries are not trimmed. For example, ["a",
    // "a", " "] leaves ["a"].
    for (const auto& p : paths)
        if (p.trim().isNotEmpty())
            usable.add (p);
    if (usable.isEmpty())
        return;

    // Incremented before the request goes out, so any reply to an earlier browse now fails the
    // generation check.
    const int generation = ++browseGeneration;
    send ("browseState", makeObject ({ { "loading", true } }));
    model.tone3000().browse (usable, generation, (bool) payload["append"], mailbox());
}

void UiProtocol::models (const juce::var& payload)
{
    const auto toneId = textOf (payload, "toneId");
    if (toneId.isNotEmpty())
        model.tone3000().fetchModels (toneId, mailbox());
}

void UiProtocol::apply (const juce::var& payload)
{
    ApplyRequest request { textOf (payload, "toneId"), textOf (payload, "modelId"), textOf (payload, "title"),
                           textOf (payload, "gear"), textOf (payload, "imageKey"), 0 };
    if (request.modelId.isEmpty())
        return;
    if (! model.tone3000().isSignedIn())
    {
        reportError ("Sign in to TONE3000 to apply captures.");
        return;
    }
    const auto slot = (double) payload["slot"];
    // Clamped to -1..numSlots, then truncated by the cast. For example, 3.7 becomes 3. A missing
    // slot reads as 0, and a value that is not finite gives 0.
    request.slot = std::isfinite (slot) ? (int) juce::jlimit (-1.0, (double) numSlots, slot) : 0;
    // Sent synchronously, so it reaches the page before any progress event, which is only posted
    // from the job.
    send ("applyState", makeObject ({ { "modelId", request.modelId }, { "state", "start" }, { "message", juce::String (juce::CharPointer_UTF8 ("Downloading\xe2\x80\xa6")) } }));
    model.tone3000().apply (request, mailbox());
}

void UiProtocol::pickFile (const juce::var& payload)
{
    const auto& slotField = payload["slot"];
    // Stricter than remeasure: only numeric values in 0..numSlots-1 pass. For example, 2.5 becomes
    // slot 2, and strings or booleans are ignored.
    if (! (slotField.isInt() || slotField.isInt64() || slotField.isDouble()))
        return;
    const auto slotValue = (double) slotField;
    if (! std::isfinite (slotValue) || slotValue < 0.0 || slotValue >= (double) numSlots)
        return;
    const int slot = (int) slotValue;
    const bool replace = (bool) payload["replace"];
    // The picker may call back after the protocol is gone; the weak reference then reads null. An
    // empty file is treated as a cancelled pick.
    model.filePicker().pick ([protocol = juce::WeakReference<UiProtocol> (this), slot, replace] (const juce::File& file) {
        if (protocol == nullptr || file == juce::File())
            return;
        const auto format = FilePicker::formatOf (file);
        if (format.isEmpty())
        {
            protocol->reportError ("That file is neither a .nam capture nor an impulse response (.wav, .aif, .aiff, .flac).");
            return;
        }
        protocol->send ("filePicked", makeObject ({ { "slot", slot },
                                                    { "replace", replace },
                                                    { "path", file.getFullPathName() },
                                                    { "name", file.getFileNameWithoutExtension() },
                                                    { "format", format } }));
    });
}

void UiProtocol::favorite (const juce::var& payload)
{
    const auto toneId = textOf (payload, "toneId");
    if (toneId.isEmpty())
        return;
    const bool wanted = (bool) payload["favorite"];
    // When signed out, no job runs. The page gets an error and a reverted state holding the
    // opposite of the requested value.
    if (model.tone3000().isSignedIn())
    {
        model.tone3000().favorite (toneId, wanted, mailbox());
        return;
    }
    reportError ("Sign in to TONE3000 to save favourites.");
    send ("favoriteState", makeObject ({ { "toneId", toneId }, { "favorite", ! wanted }, { "reverted", true } }));
}

void UiProtocol::history() { model.tone3000().history (mailbox()); }

void UiProtocol::sendParametersToUi()
{
    if (! transport.isPageShowing())
        return;
    const auto snapshot = model.parameterSnapshot();
    auto text = compactJson (snapshot);
    // paramsSent forces the first send even if the text matches the initial empty lastParamsText.
    if (paramsSent && text == lastParamsText)
        return;
    send ("params", snapshot);
    lastParamsText = std::move (text);
    paramsSent = true;
}

void UiProtocol::sendChainStatusToUi()
{
    if (! transport.isPageShowing())
        return;
    const int version = model.getStatusVersion();
    // Slot status is rebuilt only when the model's status version has moved since the last send.
    if (version == lastStatusVersion)
        return;
    juce::Array<juce::var> slots;
    for (const auto& status : model.getSlotStatuses())
        slots.add (statusObject (status));
    send ("chainStatus", makeObject ({ { "slots", slots } }));
    lastStatusVersion = version;
}

void UiProtocol::emitAuthState()
{
    auto& jobs = model.tone3000();
    const bool signedIn = jobs.isSignedIn();
    send ("auth", makeObject ({ { "configured", jobs.isConfigured() },
                            { "signedIn", signedIn },
                            { "libraryPath", model.getLibraryDirectory().getFullPathName() } }));
    // Each announced sign-in also queues a favourites refresh, so the page gets the favourite ids
    // after every auth change.
    if (signedIn)
        jobs.refreshFavorites (mailbox());
}

void UiProtocol::reportError (const juce::String& message) { send ("error", makeObject ({ { "message", message } })); }

PageMailbox::PageMailbox (UiProtocol& protocol) : target (&protocol) {}

void PageMailbox::send (const juce::String& name, const juce::var& payload) const
{
    // Posted to the message thread. The reply is dropped if the protocol is gone, and send drops
    // it again if no page can take it.
    juce::MessageManager::callAsync ([t = target, name, payload] {
        if (auto* protocol = t.get())
            protocol->send (name, payload);
    });
}

void PageMailbox::sendOrHold (const juce::String& name, const juce::var& payload, std::shared_ptr<HeldPageEvents> held) const
{
    juce::MessageManager::callAsync ([t = target, name, payload, held = std::move (held)] {
        // Decides at delivery time, on the message thread. If no page can take the event, it is
        // kept in `held`, which outlives the protocol.
        if (auto* protocol = t.get(); protocol != nullptr && protocol->canReachPage())
            protocol->send (name, payload);
        else if (held != nullptr)
            held->keep ({ name, payload });
    });
}

void PageMailbox::sendForBrowse (int generation, const juce::String& name, const juce::var& payload) const
{
    juce::MessageManager::callAsync ([t = target, generation, name, payload] {
        if (auto* protocol = t.get(); protocol != nullptr && protocol->currentBrowseGeneration() == generation)
            protocol->send (name, payload);
    });
}

void PageMailbox::afterBrowse (int generation, std::function<void()> work) const
{
    juce::MessageManager::callAsync ([t = target, generation, work = std::move (work)] {
        // Used to start artwork fetches only after results arrived, and only while that browse is
        // still the newest.
        if (auto* protocol = t.get(); protocol != nullptr && protocol->currentBrowseGeneration() == generation)
            work();
    });
}

void PageMailbox::authChanged() const
{
    juce::MessageManager::callAsync ([t = target] {
        if (auto* protocol = t.get())
            protocol->emitAuthState();
    });
}
} // namespace vantoli
