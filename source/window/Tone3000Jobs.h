#pragma once

#include <vector>

#include <juce_core/juce_core.h>

#include "ApplyRequest.h"
#include "PageEvent.h"
#include "PageMailbox.h"

namespace vantoli
{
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
    // The results that came while no page could take them (a download finished with the
    // window closed), oldest first, for the next page's `ready`; each is handed out once.
    virtual std::vector<PageEvent> takeHeldEvents() = 0;
};
} // namespace vantoli
