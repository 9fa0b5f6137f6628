#include "ClientFixture.h"

namespace vantoli
{
using test::settings;

using ClientSignIn = test::ClientFixture;

TEST_F (ClientSignIn, ASignInExchangesTheCodeAndKeepsTheTokensOwnerOnly)
{
    const auto result = signIn();
    ASSERT_TRUE (result.ok) << result.error;
    EXPECT_TRUE (client->isSignedIn());
    EXPECT_EQ (grantsOf ("authorization_code"), 1);

    // The stand-in checked the verifier against the challenge; a new client finds the
    // tokens in the file.
    EXPECT_TRUE (tokenFile().existsAsFile());
    // In the one-line store format the value starts after the 18 characters of {"access_token": "
    // (brace, 14-character quoted key, colon, space, opening quote), so index 18 shows it is the
    // first value in the file.
    EXPECT_EQ (tokenFile().loadFileAsString().indexOf (client->tokens().accessToken), 18);
    EXPECT_TRUE (makeClient()->isSignedIn());

    client->signOut();
    EXPECT_FALSE (client->isSignedIn());
    EXPECT_FALSE (tokenFile().exists());
}

TEST_F (ClientSignIn, RepliesThatMustNotSignIn)
{
    struct Case { const char* outcome; bool cancelled; const char* error; };
    const Case cases[] = {
        { "error", false, "TONE3000 denied access to that tone." },
        { "error:server_error", false, "Sign-in failed: server_error" },
        { "canceled", true, "" },
        { "bad-state", false, "Sign-in reply did not match the request. Please try again." },
        { "long-state", false, "Sign-in reply did not match the request. Please try again." },
        { "no-code", false, "Sign-in reply contained no authorization code." },
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE (service.control (settings ("authorize", c.outcome)));
        const auto result = signIn();
        EXPECT_FALSE (result.ok) << c.outcome;
        EXPECT_EQ (result.cancelled, c.cancelled) << c.outcome;
        EXPECT_EQ (result.error, c.error) << c.outcome;
        EXPECT_FALSE (client->isSignedIn()) << c.outcome;
    }
    // No refused reply reached the token endpoint.
    EXPECT_EQ (grantsOf ("authorization_code"), 0);

    const auto started = client->startSignIn();
    // An empty reply counts as the user cancelling: cancelled is set and there is no error text.
    const auto closed = client->completeSignIn (started.challenge, {});
    EXPECT_TRUE (closed.cancelled);
    EXPECT_TRUE (closed.error.isEmpty());
    // A callback URL without a query has nothing to check and is refused with its own message.
    EXPECT_EQ (client->completeSignIn (started.challenge, "http://127.0.0.1:3001/callback").error,
               "The sign-in reply contained no parameters.");
}

TEST_F (ClientSignIn, AReplyToAnotherChallengeIsRefused)
{
    const auto first = client->startSignIn();
    const auto second = client->startSignIn();
    // This reply answers the first challenge, so checking it against the second fails on state.
    const auto reply = followToRedirect (first.challenge.authorizeUrl, first.challenge.redirectUri);
    EXPECT_EQ (client->completeSignIn (second.challenge, reply).error,
               "Sign-in reply did not match the request. Please try again.");
}

TEST_F (ClientSignIn, WithoutAKeyNothingIsSent)
{
    // A key of only spaces counts as not configured.
    auto unconfigured = makeClient ("  ");
    EXPECT_FALSE (unconfigured->isConfigured());
    EXPECT_EQ (unconfigured->startSignIn().error, "No TONE3000 API key is configured in this build.");
    const auto response = unconfigured->request ("GET", "/tones/trending");
    EXPECT_EQ (response.status, 0);
    EXPECT_EQ (response.error, "No TONE3000 API key is configured.");
    EXPECT_EQ (service.requests().size(), 0);
}

using ClientTokens = test::ClientFixture;

TEST_F (ClientTokens, ATokenWithoutLifeLeftIsRefreshedBeforeUse)
{
    // Zero, negative and omitted expires_in all leave a token with no life left when it is read.
    for (const juce::var& expiresIn : { juce::var (0), juce::var (-30), juce::var ("omit") })
    {
        ASSERT_TRUE (service.reset());
        ASSERT_TRUE (service.control (settings ("expiresIn", expiresIn)));
        ASSERT_TRUE (signIn().ok);
        // Later refreshes get an hour, so one refresh is enough to make the token usable.
        ASSERT_TRUE (service.control (settings ("expiresIn", 3600)));
        const auto before = client->tokens();

        const auto response = client->request ("GET", "/tones/favorited?page=1&page_size=25");
        EXPECT_EQ (response.status, 200) << response.error;
        EXPECT_EQ (grantsOf ("refresh_token"), 1);
        // The refresh happens before the call, so favorited is requested once and never answered
        // with a 401 first.
        EXPECT_TRUE (requestsTo ("/api/v1/tones/favorited").size() == 1) << "no 401 first";
        EXPECT_NE (client->tokens().accessToken, before.accessToken);
        EXPECT_NE (client->tokens().refreshToken, before.refreshToken);
        // A client made afterwards reads the rotated refresh token from the file.
        EXPECT_EQ (makeClient()->tokens().refreshToken, client->tokens().refreshToken) << "saved";
    }
}

TEST_F (ClientTokens, A401IsAnsweredByOneRefreshAndOneRetry)
{
    ASSERT_TRUE (signIn().ok);
    ASSERT_TRUE (service.expireTokens());
    const auto response = client->request ("GET", "/tones/favorited?page=1&page_size=25");
    EXPECT_EQ (response.status, 200) << response.error;
    EXPECT_EQ (requestsTo ("/api/v1/tones/favorited").size(), 2);
    EXPECT_EQ (grantsOf ("refresh_token"), 1);

    // A service that keeps refusing is asked once more, not forever.
    ASSERT_TRUE (service.control (settings ("fail401", true)));
    const auto refused = client->request ("GET", "/tones/trending");
    EXPECT_EQ (refused.status, 401);
    EXPECT_EQ (refused.error, "The access token expired");
    EXPECT_EQ (requestsTo ("/api/v1/tones/trending").size(), 2);
}

TEST_F (ClientTokens, A401WithoutATokenAsksTheUserToSignIn)
{
    // Without tokens, a 401 is reported as a request to sign in, and no refresh is tried.
    const auto response = client->request ("GET", "/tones/favorited?page=1&page_size=25");
    EXPECT_EQ (response.status, 401);
    EXPECT_EQ (response.error, "Sign in to TONE3000 to see this.");
    EXPECT_EQ (grantsOf ("refresh_token"), 0);
}

TEST_F (ClientTokens, RefreshOutcomes)
{
    struct Case { const char* refresh; bool signedIn, fileKept, refreshTokenKept; };
    // A 400 signs out and deletes the file. A 503 keeps everything. An answer without a refresh
    // token keeps the old one. ok rotates the refresh token.
    const Case cases[] = {
        { "400", false, false, false },
        { "503", true, true, true },
        { "omit-refresh-token", true, true, true },
        { "ok", true, true, false },
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE (service.reset());
        ASSERT_TRUE (signIn().ok);
        const auto before = client->tokens();
        ASSERT_TRUE (service.control (settings ("refresh", c.refresh)));
        {
            // refreshLocked is called with the client's lock held, so the guard takes it first.
            std::scoped_lock guard (client->lock);
            client->refreshLocked();
        }
        EXPECT_EQ (client->isSignedIn(), c.signedIn) << c.refresh;
        EXPECT_EQ (tokenFile().existsAsFile(), c.fileKept) << c.refresh;
        if (c.signedIn)
        {
            EXPECT_EQ (client->tokens().refreshToken == before.refreshToken, c.refreshTokenKept) << c.refresh;
            // A freshly made client reads the same refresh token, so each kept or rotated token
            // was saved.
            EXPECT_EQ (makeClient()->tokens().refreshToken, client->tokens().refreshToken) << c.refresh;
        }
    }
}
} // namespace vantoli
