#pragma once

#include "ServiceConfig.h"

namespace vantoli
{
// One sign-in attempt: the page to open and the secrets to check the reply with.
struct AuthChallenge
{
    juce::String authorizeUrl, verifier, state, redirectUri;

    bool isEmpty() const noexcept { return verifier.isEmpty(); }
};

// A fresh PKCE verifier and state from the secure random source, and the authorize URL
// carrying their challenge. Empty (no verifier) when the random source failed.
AuthChallenge makeChallenge (const ServiceConfig& config);

// The authorize URL for these values: parameters in their fixed order, the redirect URI
// unescaped, everything else escaped.
juce::String authorizeUrlFor (const ServiceConfig& config, const juce::String& verifier, const juce::String& state);

// True when a navigation goes to the redirect URI: both are compared after cutting at
// the first "?" and then "#" and dropping trailing "/"; exact and case-sensitive.
bool matchesRedirect (const juce::String& url, const juce::String& redirectUri);

// The service's reply as it arrives on the redirect URI.
struct AuthReply
{
    bool hasQuery = false;
    juce::String code, state, error;
    bool canceled = false;
};

AuthReply readAuthReply (const juce::String& url);

// Sign-in without a display, for tests and automation: follows the authorize URL's
// redirects (blocking) until one goes to the redirect URI and gives that URL; empty after
// `maxSignInHops` redirects, on any answer that is not a redirect, on a redirect the
// address policy of the authorize URL's origin refuses, or for an authorize URL that is
// not plain http on this computer (the service must then be on this machine). Bounded
// like an API request in size and time.
juce::String followToRedirect (const juce::String& authorizeUrl, const juce::String& redirectUri);
constexpr int maxSignInHops = 10;
} // namespace vantoli
