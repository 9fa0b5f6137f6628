#pragma once

#include <utility>
#include <vector>

#include "FilePicker.h"
#include "PluginProcessor.h"
#include "Tone3000Jobs.h"
#include "UiTransport.h"

namespace vantoli::testing
{
// Records what the protocol sends; the page is showing unless a test says otherwise.
struct RecordingTransport : UiTransport
{
    std::vector<std::pair<juce::String, juce::var>> sent;
    bool showing = true;

    void emitToPage (const juce::String& name, const juce::var& payload) override { sent.emplace_back (name, payload); }
    bool isPageShowing() const override { return showing; }

    juce::StringArray names() const
    {
        juce::StringArray result;
        for (const auto& [name, payload] : sent)
            result.add (name);
        return result;
    }

    // The payload of the last event of that name, or void.
    juce::var last (const juce::String& name) const
    {
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if (it->first == name)
                return it->second;
        return {};
    }

    juce::StringArray take()
    {
        auto result = names();
        sent.clear();
        return result;
    }
};

// The TONE3000 seam, recording what the protocol asks of it.
struct RecordingJobs : Tone3000Jobs
{
    bool configured = true;
    bool signedIn = false;
    juce::StringArray calls;
    juce::StringArray lastPaths;
    int lastGeneration = 0;
    bool lastAppend = false;
    ApplyRequest lastApply;
    PageMailbox lastMailbox;

    bool isConfigured() const override { return configured; }
    bool isSignedIn() const override { return signedIn; }
    void signIn (const PageMailbox& m) override { record ("signIn", m); }
    void signOut() override { calls.add ("signOut"); signedIn = false; }
    void browse (const juce::StringArray& paths, int generation, bool append, const PageMailbox& m) override
    {
        lastPaths = paths;
        lastGeneration = generation;
        lastAppend = append;
        record ("browse", m);
    }
    void fetchModels (const juce::String& toneId, const PageMailbox& m) override { record ("models:" + toneId, m); }
    void apply (const ApplyRequest& r, const PageMailbox& m) override
    {
        lastApply = r;
        record ("apply:" + r.modelId, m);
    }
    void favorite (const juce::String& toneId, bool f, const PageMailbox& m) override
    {
        record ("favorite:" + toneId + (f ? ":on" : ":off"), m);
    }
    void history (const PageMailbox& m) override { record ("history", m); }
    void refreshFavorites (const PageMailbox& m) override { record ("refreshFavorites", m); }
    std::vector<PageEvent> held;
    std::vector<PageEvent> takeHeldEvents() override { return std::exchange (held, {}); }

private:
    void record (const juce::String& call, const PageMailbox& m)
    {
        calls.add (call);
        lastMailbox = m;
    }
};

// A file picker whose answers the test gives, as the player would, when it likes.
struct RecordingPicker : FilePicker
{
    std::vector<Done> waiting;

    void pick (Done done) override { waiting.push_back (std::move (done)); }

    void answer (const juce::File& file)
    {
        auto pending = std::move (waiting);
        waiting.clear();
        for (auto& done : pending)
            done (file);
    }
};

// The real processor, counting the calls the window makes of it.
struct CountingProcessor : VantoliProcessor
{
    RecordingJobs jobs;
    RecordingPicker picker;
    int reloads = 0;
    std::vector<int> remeasured;

    void reloadChain() override
    {
        ++reloads;
        VantoliProcessor::reloadChain();
    }
    void requestRemeasure (int slot) override
    {
        if (slot >= 0 && slot < numSlots)
            remeasured.push_back (slot);
        VantoliProcessor::requestRemeasure (slot);
    }
    Tone3000Jobs& tone3000() override { return jobs; }
    FilePicker& filePicker() override { return picker; }
};

// Runs the message loop for a while, so posted deliveries arrive.
inline void pumpMessages (int ms = 50) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }
} // namespace vantoli::testing
