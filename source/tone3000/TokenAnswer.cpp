/*
 * Turns the token endpoint's JSON answer into AuthTokens, changing the relative expires_in into an
 * absolute time in milliseconds.
 */
#include "TokenAnswer.h"

#include "JsonReading.h"

namespace vantoli
{
AuthTokens readTokenAnswer (const juce::var& answer)
{
    AuthTokens tokens;
    tokens.accessToken = json::stringProperty (answer, "access_token");
    tokens.refreshToken = json::stringProperty (answer, "refresh_token");
    tokens.scope = json::stringProperty (answer, "scope");
    const auto seconds = std::max<juce::int64> (0, json::int64Property (answer, "expires_in"));
    // With expires_in 3600 the expiry is now plus 3,600,000 ms; the ten-year cap keeps the product
    // far inside int64.
    tokens.expiresAtMs = juce::Time::currentTimeMillis() + std::min<juce::int64> (seconds, 10LL * 365 * 24 * 3600) * 1000;
    return tokens;
}
} // namespace vantoli
