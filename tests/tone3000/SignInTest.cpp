/*
 * Checks the sign-in pieces: the authorize URL and fresh challenges, strict matching and reading
 * of the redirect reply, and whole-secret comparison. It also checks which service origins are
 * allowed, and the headless redirect follower. The follower runs against a loopback server that
 * counts requests, which shows how far it goes before it stops.
 */
#include <gtest/gtest.h>

#include "ConstantTime.h"
#include "HttpFixtures.h"
#include "LoopbackServer.h"
#include "Pkce.h"
#include "SignIn.h"

namespace vantoli
{
TEST (SignInTest, AuthorizeUrlCarriesItsParametersInOrderAndEscaped)
{
    ServiceConfig config;
    config.origin = "https://t3k.example";
    config.clientId = "key with/space";
    const auto url = authorizeUrlFor (config, "verifier", "st+ate/");
    const auto challenge = pkce::challengeFor ("verifier");
    // client_id and state are percent-escaped ("/" becomes %2F, "+" becomes %2B, space %20), while
    // redirect_uri appears as is. The parameters come in a fixed order, with state last.
    EXPECT_EQ (url, "https://t3k.example/api/v1/oauth/authorize?client_id=key%20with%2Fspace"
                    "&redirect_uri=http://127.0.0.1:3001/callback&response_type=code&code_challenge="
                    + challenge + "&code_challenge_method=S256&state=st%2Bate%2F");
    // The challenge is a 32-byte SHA-256 digest in unpadded Base64url, so it is 43 characters.
    EXPECT_EQ (challenge.length(), 43);
}

TEST (SignInTest, ChallengesAreFreshAndCarryTheirState)
{
    ServiceConfig config;
    config.clientId = "id";
    const auto a = makeChallenge (config);
    const auto b = makeChallenge (config);
    EXPECT_EQ (a.verifier.length(), 43);
    EXPECT_EQ (a.state.length(), 22);
    EXPECT_NE (a.verifier, b.verifier);
    EXPECT_NE (a.state, b.state);
    // state is the last parameter, so the URL ends with it; the challenge is followed by "&".
    EXPECT_TRUE (a.authorizeUrl.endsWith ("&state=" + a.state));
    EXPECT_TRUE (a.authorizeUrl.contains ("code_challenge=" + pkce::challengeFor (a.verifier) + "&"));
    EXPECT_EQ (a.redirectUri, ServiceConfig::redirectUri);
}

TEST (SignInTest, OnlyTheRedirectUriMatches)
{
    const juce::String redirect = "http://127.0.0.1:3001/callback";
    struct Case { const char* url; bool matches; };
    // The scheme, host, port and path must match exactly and case by case. Only a query, a
    // fragment or one trailing slash may follow, so "callbacks" does not match. A URL that merely
    // contains the redirect URI in its query does not match either.
    const Case cases[] = {
        { "http://127.0.0.1:3001/callback?code=a&state=b", true },
        { "http://127.0.0.1:3001/callback/?code=a", true },
        { "http://127.0.0.1:3001/callback#fragment", true },
        { "http://127.0.0.1:3001/callback", true },
        { "http://127.0.0.1:3002/callback?code=a", false },
        { "http://127.0.0.1:3001/callbacks?code=a", false },
        { "http://127.0.0.1:3001/Callback", false },
        { "https://127.0.0.1:3001/callback", false },
        { "http://localhost:3001/callback", false },
        { "https://www.tone3000.com/api/v1/oauth/authorize?redirect_uri=http://127.0.0.1:3001/callback", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (matchesRedirect (c.url, redirect), c.matches) << c.url;
}

TEST (SignInTest, RepliesAreReadFromTheQuery)
{
    // Values are percent-decoded, unknown parameters are ignored, and the fragment is dropped.
    const auto reply = readAuthReply ("http://127.0.0.1:3001/callback?code=a%2Bb&state=x%3D&ignored=1&canceled=false#frag");
    EXPECT_TRUE (reply.hasQuery);
    EXPECT_EQ (reply.code, "a+b");
    EXPECT_EQ (reply.state, "x=");
    EXPECT_FALSE (reply.canceled);
    EXPECT_FALSE (readAuthReply ("http://127.0.0.1:3001/callback").hasQuery);
    const auto cancelled = readAuthReply ("http://127.0.0.1:3001/callback?error=access_denied&canceled=true");
    EXPECT_TRUE (cancelled.canceled);
    EXPECT_EQ (cancelled.error, "access_denied");
}

TEST (SignInTest, RepliesThatAreNotAsciiAreRefusedUnread)
{
    // Overlong UTF-8 (C0 80), which JUCE takes for valid text.
    const char bytes[] = "http://127.0.0.1:3001/callback?\xc0\x80" "code=a&state=b";
    // The size leaves out the array's terminating NUL, so the string holds exactly the bytes
    // shown.
    const auto url = juce::String::createStringFromData (bytes, (int) sizeof (bytes) - 1);
    EXPECT_FALSE (readAuthReply (url).hasQuery);
    EXPECT_FALSE (matchesRedirect (url, "http://127.0.0.1:3001/callback"));
}

TEST (SignInTest, SecretsCompareWhole)
{
    // Equal length is required, so a string that is a prefix of the other never matches.
    EXPECT_TRUE (equalInConstantTime ("abcdef", "abcdef"));
    EXPECT_TRUE (equalInConstantTime ("", ""));
    EXPECT_FALSE (equalInConstantTime ("abcdef", "abcdeg"));
    EXPECT_FALSE (equalInConstantTime ("abcdef", "abcdefx"));
    EXPECT_FALSE (equalInConstantTime ("abcdef", "abcde"));
    EXPECT_FALSE (equalInConstantTime ("", "abcdef"));
}

TEST (SignInTest, ServiceOriginsMustKeepTokensSafe)
{
    struct Case { const char* origin; bool ok; };
    const Case cases[] = {
        { "https://www.tone3000.com", true },
        { "http://127.0.0.1:8123", true },
        { "http://localhost:8123", true },
        { "http://www.tone3000.com", false },
        { "http://192.168.1.10:8123", false },
        { "ftp://127.0.0.1", false },
        { "https://www.tone3000.com/api", false },
        { "not a url", false },
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ServiceConfig::checkOrigin (c.origin).wasOk(), c.ok) << c.origin;
}
} // namespace vantoli

namespace vantoli
{
TEST (HeadlessSignInTest, FollowsRedirectsOnThisComputerUpToTheRedirectUriAndNoFurther)
{
    test::LoopbackServer server ([] (httplib::Server& s)
    {
        // /to redirects to whatever location its query names; /loop redirects to itself forever;
        // /page answers with content and no redirect.
        s.Get ("/to", [] (const httplib::Request& req, httplib::Response& res) { res.set_redirect (req.get_param_value ("location")); });
        s.Get ("/loop", [] (const httplib::Request&, httplib::Response& res) { res.set_redirect ("/loop"); });
        s.Get ("/page", [] (const httplib::Request&, httplib::Response& res) { res.set_content ("<p>Sign in</p>", "text/html"); });
    });
    const juce::String redirectUri = ServiceConfig::redirectUri;
    // Wraps a location in one redirect hop through the server, escaping it so it survives as a
    // query value.
    const auto via = [&server] (const juce::String& location) {
        return server.url ("/to?location=" + juce::URL::addEscapeChars (location, true));
    };

    // Two hops, then the redirect URI, which is never requested (nothing listens there).
    const auto reply = redirectUri + "?code=a&state=b";
    EXPECT_EQ (followToRedirect (via (via (reply)), redirectUri), reply);
    // Only the two hops reach the server; the redirect URI is recognised and returned without
    // being requested.
    EXPECT_EQ (server.requestCount.load(), 2);

    struct Case { juce::String url; int requests; };
    const Case cases[] = {
        { via ("http://10.255.255.1/login"), 1 },      // off this computer: not followed
        { via ("ftp://127.0.0.1/login"), 1 },
        { server.url ("/page"), 1 },                   // an answer, not a redirect
        { server.url ("/loop"), maxSignInHops + 1 },   // gives up
        { "https://127.0.0.1:9/authorize", 0 },        // only a service on this computer over http
        { "http://192.168.1.10:8080/authorize", 0 },
    };
    for (const auto& c : cases)
    {
        const auto before = server.requestCount.load();
        double ms = 0;
        juce::String result = "not run";
        ms = test::millisecondsFor ([&] { result = followToRedirect (c.url, redirectUri); });
        EXPECT_EQ (result, "") << c.url;
        EXPECT_EQ (server.requestCount.load() - before, c.requests) << c.url;
        // Five seconds bounds every case, including the unreachable address, so no case may wait
        // out a network timeout.
        EXPECT_LT (ms, 5000.0) << c.url;
    }
}
} // namespace vantoli
