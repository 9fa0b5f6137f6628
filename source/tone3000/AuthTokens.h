#pragma once

#include <juce_core/juce_core.h>

namespace vantoli
{
// The OAuth tokens of the signed-in user. Signed in means both tokens are present.
struct AuthTokens
{
    juce::String accessToken, refreshToken, scope;
    juce::int64 expiresAtMs = 0; // ms since 1970-01-01 UTC; 0 when unknown

    bool isSignedIn() const noexcept { return accessToken.isNotEmpty() && refreshToken.isNotEmpty(); }
};
} // namespace vantoli
