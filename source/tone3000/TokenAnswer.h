#pragma once

#include "AuthTokens.h"

namespace vantoli
{
// The tokens of a successful token answer; the refresh token may be absent. The expiry
// is now plus "expires_in" seconds (a negative or missing value counts as 0, more than
// ten years as ten years).
AuthTokens readTokenAnswer (const juce::var& answer);
} // namespace vantoli
