/*
 * Checks readTokenAnswer on parsed token JSON: how expires_in becomes an absolute expiresAtMs, and
 * when an answer counts as a sign-in.
 */
#include <gtest/gtest.h>

#include "TokenAnswer.h"

namespace vantoli
{
TEST (TokenAnswerTest, ExpiryIsNowPlusTheAnnouncedSecondsWithinZeroAndTenYears)
{
    // Ten 365-day years, 315,360,000,000 ms, is the cap. An expires_in of 400000000 s is above
    // 315,360,000 s, so it is clamped to that cap, the same as 1e300.
    constexpr juce::int64 tenYearsMs = 10LL * 365 * 24 * 3600 * 1000;
    struct Case { const char* answer; juce::int64 expectedLifetimeMs; };
    // From the cases: fractional seconds are truncated (90.9 gives 90 s), and a missing, negative
    // or string-typed expires_in gives no lifetime.
    const Case cases[] = {
        { R"({"access_token":"a","refresh_token":"r","expires_in":3600})", 3600 * 1000 },
        { R"({"access_token":"a","refresh_token":"r","expires_in":90.9})", 90 * 1000 },
        { R"({"access_token":"a","refresh_token":"r"})", 0 },
        { R"({"access_token":"a","refresh_token":"r","expires_in":-60})", 0 },
        { R"({"access_token":"a","refresh_token":"r","expires_in":"3600"})", 0 },
        { R"({"access_token":"a","refresh_token":"r","expires_in":1e300})", tenYearsMs },
        { R"({"access_token":"a","refresh_token":"r","expires_in":400000000})", tenYearsMs },
    };
    for (const auto& c : cases)
    {
        // readTokenAnswer reads the clock itself, so the expected expiry is bracketed by the times
        // taken just before and just after the call.
        const auto before = juce::Time::currentTimeMillis();
        const auto tokens = readTokenAnswer (juce::JSON::parse (c.answer));
        const auto after = juce::Time::currentTimeMillis();
        EXPECT_GE (tokens.expiresAtMs, before + c.expectedLifetimeMs) << c.answer;
        EXPECT_LE (tokens.expiresAtMs, after + c.expectedLifetimeMs) << c.answer;
    }
}

TEST (TokenAnswerTest, TokensAreReadAsTextAndAnAnswerWithoutBothIsNotASignIn)
{
    const auto full = readTokenAnswer (juce::JSON::parse (
        R"({"access_token":"at-1","refresh_token":"rt-1","scope":"read download","token_type":"bearer"})"));
    EXPECT_EQ (full.accessToken, "at-1");
    EXPECT_EQ (full.refreshToken, "rt-1");
    EXPECT_EQ (full.scope, "read download");
    EXPECT_TRUE (full.isSignedIn());

    // Each of these lacks a usable pair of text tokens: a missing or null refresh token, a
    // non-string access token, an array, or empty input.
    for (const auto* answer : { R"({"access_token":"at-1"})", R"({"access_token":"at-1","refresh_token":null})",
                                R"({"access_token":{"nested":1},"refresh_token":"rt-1"})", R"(["at-1","rt-1"])", "" })
        EXPECT_FALSE (readTokenAnswer (juce::JSON::parse (answer)).isSignedIn()) << answer;
}
} // namespace vantoli
