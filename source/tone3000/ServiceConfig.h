#pragma once

#include <juce_core/juce_core.h>

#include "HttpAddress.h"
#include "HttpLimits.h"

namespace vantoli
{
// Where the TONE3000 service is and who we are to it.
struct ServiceConfig
{
    static constexpr const char* defaultOrigin = "https://www.tone3000.com";
    // The service ends sign-in by sending the browser here; nothing listens: the sign-in
    // window catches the navigation before it loads.
    static constexpr const char* redirectUri = "http://127.0.0.1:3001/callback";

    juce::String origin { defaultOrigin };
    juce::String clientId; // the public API key; empty: not configured

    // How much each kind of transfer may bring and how long it may take.
    http::Limits apiLimits = http::Limits::forApi();
    http::Limits captureLimits = http::Limits::forCapture();
    http::Limits artworkLimits = http::Limits::forArtwork();
    // A PEM file of certificates to trust instead of the system's; for tests.
    juce::File certificateAuthorities;

    // Where requests may go and where the user's token may go: https only, unless the
    // origin is plain http on this computer.
    http::AddressPolicy addressPolicy() const { return http::AddressPolicy::forService (origin); }

    juce::String apiBase() const { return origin + "/api/v1"; }
    juce::String authorizeEndpoint() const { return apiBase() + "/oauth/authorize?"; }
    juce::String tokenEndpoint() const { return apiBase() + "/oauth/token"; }

    // The key compiled into this build, trimmed; empty when there is none.
    static juce::String compiledInClientId();

    // An https origin, or plain http to a loopback address; nothing else may receive the
    // user's tokens. Gives the reason when refused.
    static juce::Result checkOrigin (const juce::String& origin);
};
} // namespace vantoli
