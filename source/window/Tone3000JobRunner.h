#pragma once

#include <memory>

#include "HeldPageEvents.h"
#include "History.h"
#include "ImageCache.h"
#include "SignInPresenter.h"
#include "Tone3000Client.h"
#include "Tone3000Jobs.h"

namespace vantoli
{
// The user's TONE3000 account on this computer: the client with its tokens, the history,
// the artwork cache and the capture library. Shared with the jobs still running, so a job
// never outlives what it works on.
struct Tone3000Account
{
    // The history and artwork live in `appFolder`, and so does the token file unless
    // `tokenFile` names another; captures in `library`.
    Tone3000Account (ServiceConfig config, const juce::File& appFolder, juce::File library, const juce::File& tokenFile = {})
        : client (std::move (config), TokenStore (tokenFile == juce::File() ? appFolder.getChildFile ("auth.dat") : tokenFile)),
          history (appFolder.getChildFile ("history.json")),
          imageCache (appFolder.getChildFile ("ImageCache")),
          libraryFolder (std::move (library))
    {
    }

    Tone3000Client client;
    History history;
    ImageCache imageCache;
    const juce::File libraryFolder;
};

// Runs the TONE3000 jobs on a worker pool of its own, each a blocking request of the client
// (tone3000/), and reports to the page through its mailbox.
class Tone3000JobRunner : public Tone3000Jobs
{
public:
    Tone3000JobRunner (std::shared_ptr<Tone3000Account> account, std::unique_ptr<SignInPresenter> presenter);
    ~Tone3000JobRunner() override;

    bool isConfigured() const override;
    bool isSignedIn() const override;
    void signIn (const PageMailbox&) override;
    void signOut() override;
    void browse (const juce::StringArray& paths, int generation, bool append, const PageMailbox&) override;
    void fetchModels (const juce::String& toneId, const PageMailbox&) override;
    void apply (const ApplyRequest&, const PageMailbox&) override;
    void favorite (const juce::String& toneId, bool favorite, const PageMailbox&) override;
    void history (const PageMailbox&) override;
    void refreshFavorites (const PageMailbox&) override;
    std::vector<PageEvent> takeHeldEvents() override { return held->takeAll(); }

    // Fetches each address's artwork into the cache and announces it when the browse of
    // this generation is still the page's latest.
    void fetchArtwork (const juce::StringArray& urls, int generation, const PageMailbox&);

    Tone3000Account& account() noexcept { return *shared; }

private:
    void finishSignIn (const juce::String& replyUrl, const PageMailbox& mailbox);

    std::shared_ptr<Tone3000Account> shared;
    // Network jobs wait on the service, so they get threads of their own and never hold
    // up a chain load. Let go of (not destroyed) when a job is still running after the
    // destructor's wait: its threads then finish on their own, holding only the account.
    std::unique_ptr<juce::ThreadPool> jobs = std::make_unique<juce::ThreadPool> (4);
    juce::ThreadPool& pool = *jobs;
    std::unique_ptr<SignInPresenter> presenter;
    AuthChallenge pendingChallenge; // message thread only
    // Shared with the deliveries still on their way, which may arrive after the service.
    const std::shared_ptr<HeldPageEvents> held = std::make_shared<HeldPageEvents>();
    // Expires with the service; a sign-in window that outlives it finds nothing to finish.
    const std::shared_ptr<bool> lifetime = std::make_shared<bool> (true);
};
} // namespace vantoli
