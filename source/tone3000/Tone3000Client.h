#pragma once

#include <atomic>
#include <mutex>

#include "AuthTokens.h"
#include "Http.h"
#include "ServiceConfig.h"
#include "SignIn.h"
#include "TokenStore.h"

namespace vantoli
{
// The user's connection to TONE3000: the API key, the tokens and every request made with
// them. One per plug-in instance (it outlives the window). Thread-safe; every network
// call blocks, so callers are worker threads.
class Tone3000Client
{
public:
    // Loads the tokens from the store; a file that cannot be used leaves the user signed
    // out.
    Tone3000Client (ServiceConfig config, TokenStore store);

    struct AuthResult
    {
        bool ok = false, cancelled = false;
        juce::String error;
    };

    const ServiceConfig& config() const noexcept { return serviceConfig; }
    juce::String clientId() const;
    bool isConfigured() const;
    bool isSignedIn() const;
    AuthTokens tokens() const;

    // A fresh challenge for a sign-in attempt, or the message that stops it.
    struct ChallengeOrError
    {
        AuthChallenge challenge;
        juce::String error;
    };
    ChallengeOrError startSignIn() const;

    // Checks the service's reply (the URL it redirected to; empty when the user closed the
    // window) against the challenge and exchanges the code for tokens.
    AuthResult completeSignIn (const AuthChallenge& challenge, const juce::String& replyUrl);

    // Forgets the tokens and deletes the token file. The service is not told.
    void signOut();

    // A usable access token, refreshed first when under a minute of its life is left;
    // empty when signed out or the refresh failed.
    juce::String currentAccessToken();
    // Refreshes now; the caller holds `lock`.
    bool refreshLocked();

    // An API request (path after the API base, e.g. "/tones/trending?page=1"): with the
    // user's token, one refresh and one retry on 401.
    http::Response request (const juce::String& method, const juce::String& path, const juce::String& body = {});

    // What this client's transfers go through: its service's address policy, the limits
    // of their kind, and the flag cancelTransfers() sets.
    http::Channel apiChannel() const { return channelWith (serviceConfig.apiLimits); }
    http::Channel captureChannel() const { return channelWith (serviceConfig.captureLimits); }
    http::Channel artworkChannel() const { return channelWith (serviceConfig.artworkLimits); }

    // Ends every transfer of this client at once, those in flight included, and every
    // later one: for an owner going away, which must not wait for a slow server.
    void cancelTransfers() noexcept { transfersCancelled = true; }

    static constexpr int timeoutMs = 20000;
    static constexpr juce::int64 refreshMarginMs = 60000;

    // Guards the client id and the tokens; held across a refresh and its request.
    mutable std::mutex lock;

private:
    http::Response tokenRequest (const juce::String& formBody) const;
    http::Channel channelWith (const http::Limits& limits) const;
    void storeLocked (AuthTokens newTokens);

    const ServiceConfig serviceConfig;
    const TokenStore store;
    juce::String configuredClientId;
    AuthTokens current;
    std::atomic<bool> transfersCancelled { false };
};
} // namespace vantoli
