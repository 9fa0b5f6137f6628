#pragma once

#include <juce_core/juce_core.h>

#include "PageMailbox.h"

namespace vantoli
{
// What the `apply` event asks for: one capture into one slot.
struct ApplyRequest
{
    juce::String toneId, modelId, title, gear, imageKey;
    int slot = 0;
};

// The TONE3000 work the window starts: the seam between the page protocol (which guards
// and answers what needs no network) and the client (which does the rest on the worker
// pool). Each job returns at once and ends with its events through the mailbox.
class Tone3000Jobs
{
public:
    virtual ~Tone3000Jobs() = default;

    // Both read under the client's lock.
    virtual bool isConfigured() const = 0;
    virtual bool isSignedIn() const = 0;

    virtual void signIn (const PageMailbox&) = 0;
    // Forgets the tokens and deletes the token file; the service is not told.
    virtual void signOut() = 0;
    virtual void browse (const juce::StringArray& paths, int generation, bool append, const PageMailbox&) = 0;
    virtual void fetchModels (const juce::String& toneId, const PageMailbox&) = 0;
    virtual void apply (const ApplyRequest&, const PageMailbox&) = 0;
    virtual void favorite (const juce::String& toneId, bool favorite, const PageMailbox&) = 0;
    virtual void history (const PageMailbox&) = 0;
    virtual void refreshFavorites (const PageMailbox&) = 0;
};

// The jobs of a build without a TONE3000 API key: nothing is configured or signed in,
// and every catalogue request ends at once with that message.
class Tone3000Unavailable : public Tone3000Jobs
{
public:
    static constexpr const char* message = "No API key in this build";

    bool isConfigured() const override { return false; }
    bool isSignedIn() const override { return false; }
    void signIn (const PageMailbox&) override;
    void signOut() override {}
    void browse (const juce::StringArray& paths, int generation, bool append, const PageMailbox&) override;
    void fetchModels (const juce::String& toneId, const PageMailbox&) override;
    void apply (const ApplyRequest&, const PageMailbox&) override;
    void favorite (const juce::String& toneId, bool favorite, const PageMailbox&) override;
    void history (const PageMailbox&) override;
    void refreshFavorites (const PageMailbox&) override {}
};
} // namespace vantoli
