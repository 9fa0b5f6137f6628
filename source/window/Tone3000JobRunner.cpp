/*
 * Turns each page request about the TONE3000 account into a job on the runner's four-thread pool.
 * Each job keeps its own copy of the shared account pointer, makes its blocking client call, and
 * answers through a copy of the page mailbox, which posts the reply to the message thread. Sign-in
 * is different: it starts on the calling thread, stores the challenge in pendingChallenge and
 * hands it to the presenter, whose completion reaches finishSignIn only while the `lifetime` token
 * is alive. Browse results and artwork carry a generation, so the mailbox drops those of a
 * superseded browse. Finished applies go through the shared held queue.
 */
#include "Tone3000JobRunner.h"

#include "CataloguePayloads.h"
#include "JsonReading.h"
#include "JsonValues.h"

namespace vantoli
{
Tone3000JobRunner::Tone3000JobRunner (std::shared_ptr<Tone3000Account> account, std::unique_ptr<SignInPresenter> signInPresenter)
    : shared (std::move (account)), presenter (std::move (signInPresenter))
{
}

Tone3000JobRunner::~Tone3000JobRunner()
{
    // Transfers in flight end at once, so the wait below is short even with a slow server.
    shared->client.cancelTransfers();
    // The presenter goes before the pool drains. Its completion still checks `lifetime`, which
    // expires only when the members are destroyed after this body.
    presenter.reset();
    // Passing true asks running jobs to stop, then waits up to 4000 ms. A false result means at
    // least one job is still running.
    if (! jobs->removeAllJobs (true, 4000))
        (void) jobs.release();
}

bool Tone3000JobRunner::isConfigured() const { return shared->client.isConfigured(); }

bool Tone3000JobRunner::isSignedIn() const { return shared->client.isSignedIn(); }

void Tone3000JobRunner::signIn (const PageMailbox& mailbox)
{
    // Runs on the calling thread. On error nothing is stored, and any earlier pending challenge is
    // kept.
    auto started = shared->client.startSignIn();
    if (started.error.isNotEmpty())
    {
        mailbox.send ("error", makeObject ({ { "message", started.error } }));
        return;
    }
    // Stored before presenting so finishSignIn can match the reply. A second signIn overwrites the
    // first challenge.
    pendingChallenge = started.challenge;
    // Without a presenter the challenge stays pending and nothing finishes it.
    if (presenter == nullptr)
        return;
    // A reply to an older window finds the newest challenge and fails its state check.
    presenter->present (started.challenge, [this, mailbox, alive = std::weak_ptr<bool> (lifetime)] (const juce::String& url) {
        // The weak pointer expires with the runner's `lifetime`, so a late completion never
        // reaches a destroyed runner.
        if (! alive.expired())
            finishSignIn (url, mailbox);
    });
}

void Tone3000JobRunner::finishSignIn (const juce::String& replyUrl, const PageMailbox& mailbox)
{
    if (pendingChallenge.isEmpty())
        return;
    // Clearing the challenge here makes a second reply to the same window return at the check
    // above.
    const auto challenge = std::exchange (pendingChallenge, {});
    // An empty URL means the user gave up: no request is made, and only the auth state is sent
    // again.
    if (replyUrl.isEmpty())
    {
        mailbox.authChanged();
        return;
    }
    // The challenge is captured by value because the member has already been cleared.
    pool.addJob ([account = shared, challenge, replyUrl, mailbox] {
        const auto result = account->client.completeSignIn (challenge, replyUrl);
        // Cancellations and errors without text are not reported. The auth state is re-sent in
        // every case.
        if (! result.ok && ! result.cancelled && result.error.isNotEmpty())
            mailbox.send ("error", makeObject ({ { "message", result.error } }));
        mailbox.authChanged();
    });
}

void Tone3000JobRunner::signOut() { shared->client.signOut(); }

void Tone3000JobRunner::browse (const juce::StringArray& paths, int generation, bool append, const PageMailbox& mailbox)
{
    // Captures `this` as well as the account, because the artwork step calls the member
    // fetchArtwork.
    pool.addJob ([this, account = shared, paths, generation, append, mailbox] {
        const auto result = catalogue::browse (account->client, paths);
        mailbox.sendForBrowse (generation, "browseResults", payloads::browseResults (result, append));
        // Artwork starts only after the results have been posted. afterBrowse then checks again on
        // the message thread that this browse is still the newest.
        if (result.error.isEmpty() && ! result.artworkUrls.isEmpty())
            mailbox.afterBrowse (generation, [this, urls = result.artworkUrls, generation, mailbox] {
                fetchArtwork (urls, generation, mailbox);
            });
    });
}

void Tone3000JobRunner::fetchArtwork (const juce::StringArray& urls, int generation, const PageMailbox& mailbox)
{
    // One job per address, so each image is announced as soon as it is cached. An empty key (a
    // failed fetch) announces nothing.
    for (const auto& url : urls)
        pool.addJob ([account = shared, url, generation, mailbox] {
            const auto key = account->imageCache.fetch (url, account->client.artworkChannel());
            if (key.isNotEmpty())
                mailbox.sendForBrowse (generation, "imageReady", makeObject ({ { "key", key } }));
        });
}

void Tone3000JobRunner::fetchModels (const juce::String& toneId, const PageMailbox& mailbox)
{
    pool.addJob ([account = shared, toneId, mailbox] {
        mailbox.send ("modelsResult", payloads::modelsResult (catalogue::fetchModels (account->client, toneId), toneId));
    });
}

void Tone3000JobRunner::apply (const ApplyRequest& request, const PageMailbox& mailbox)
{
    // `held` is copied into the job, so a finished download can still be kept for the next page
    // after the runner is gone.
    pool.addJob ([account = shared, request, mailbox, held = held] {
        const auto progress = [&request, &mailbox] (const juce::String& message) {
            mailbox.send ("applyState", makeObject ({ { "modelId", request.modelId }, { "state", "progress" }, { "message", message } }));
        };
        const auto outcome = downloadCapture (account->client, account->history, account->libraryFolder, request, progress);
        // Progress and failures are plain sends, dropped when no page can take them. Only a
        // finished outcome is held.
        if (outcome.done)
            mailbox.sendOrHold ("applyState", payloads::applyState (outcome, request), held);
        else
            mailbox.send ("applyState", payloads::applyState (outcome, request));
    });
}

void Tone3000JobRunner::favorite (const juce::String& toneId, bool wanted, const PageMailbox& mailbox)
{
    pool.addJob ([account = shared, toneId, wanted, mailbox] {
        mailbox.send ("favoriteState", payloads::favoriteState (catalogue::setFavorite (account->client, toneId, wanted), toneId));
    });
}

void Tone3000JobRunner::history (const PageMailbox& mailbox)
{
    // Reads only the local history, but still runs on the pool like the other jobs.
    pool.addJob ([account = shared, mailbox] {
        juce::Array<juce::var> entries;
        for (const auto& entry : account->history.visibleEntries())
            entries.add (entry.toVar());
        mailbox.send ("historyResult", makeObject ({ { "entries", entries } }));
    });
}

void Tone3000JobRunner::refreshFavorites (const PageMailbox& mailbox)
{
    pool.addJob ([account = shared, mailbox] {
        mailbox.send ("favorites", makeObject ({ { "ids", makeArray (catalogue::favoriteIds (account->client)) } }));
    });
}
} // namespace vantoli
