/*
 * Holds the user's tokens and the API key behind one mutex and makes every authenticated call to
 * the service. Sign-in takes two calls. startSignIn builds a challenge from a copy of the config.
 * completeSignIn checks the reply against that challenge, posts the code and verifier to the token
 * endpoint and stores the tokens. request gets its token from currentAccessToken, which refreshes
 * near expiry; on a 401 it refreshes once and retries. Each token change goes through storeLocked,
 * which sets memory and writes the file under the lock.
 */
#include "Tone3000Client.h"

#include "ConstantTime.h"
#include "TokenAnswer.h"

namespace vantoli
{
namespace
{
juce::int64 nowMs() { return juce::Time::currentTimeMillis(); }

juce::String escaped (const juce::String& value) { return juce::URL::addEscapeChars (value, true); }
} // namespace

Tone3000Client::Tone3000Client (ServiceConfig config, TokenStore tokenStore)
    : serviceConfig (std::move (config)), store (std::move (tokenStore))
{
    // The file is read before the lock is taken; the lock then guards only the member writes.
    auto loaded = store.load();
    std::scoped_lock guard (lock);
    current = std::move (loaded);
    // The key is trimmed once here, and every later read uses configuredClientId.
    configuredClientId = serviceConfig.clientId.trim();
}

juce::String Tone3000Client::clientId() const
{
    std::scoped_lock guard (lock);
    return configuredClientId;
}

bool Tone3000Client::isConfigured() const { return clientId().isNotEmpty(); }

bool Tone3000Client::isSignedIn() const
{
    std::scoped_lock guard (lock);
    return current.isSignedIn();
}

AuthTokens Tone3000Client::tokens() const
{
    std::scoped_lock guard (lock);
    return current;
}

Tone3000Client::ChallengeOrError Tone3000Client::startSignIn() const
{
    auto config = serviceConfig;
    // A copy, so serviceConfig is never changed; the key set here is the trimmed one.
    config.clientId = clientId();
    if (config.clientId.isEmpty())
        return { {}, "No TONE3000 API key is configured in this build." };
    auto challenge = makeChallenge (config);
    if (challenge.authorizeUrl.isEmpty() || challenge.verifier.isEmpty())
        return { {}, "Could not start sign-in securely. Please try again." };
    return { std::move (challenge), {} };
}

Tone3000Client::AuthResult Tone3000Client::completeSignIn (const AuthChallenge& challenge, const juce::String& replyUrl)
{
    // An empty reply URL means the window was closed, so it is reported as cancelled, not as an
    // error.
    if (replyUrl.isEmpty())
        return { false, true, {} };
    const auto reply = readAuthReply (replyUrl);
    if (! reply.hasQuery)
        return { false, false, "The sign-in reply contained no parameters." };
    // Cancellation is checked before error, so a reply carrying both counts as cancelled.
    if (reply.canceled)
        return { false, true, {} };
    if (reply.error.isNotEmpty())
        return { false, false, reply.error == "access_denied" ? juce::String ("TONE3000 denied access to that tone.")
                                                              : "Sign-in failed: " + reply.error };
    // The state is compared in constant time, so the time taken does not show how much of it
    // matched. A mismatch stops here, before the code is sent.
    if (! equalInConstantTime (reply.state.toStdString(), challenge.state.toStdString()))
        return { false, false, "Sign-in reply did not match the request. Please try again." };
    if (reply.code.isEmpty())
        return { false, false, "Sign-in reply contained no authorization code." };

    // The redirect URI goes unescaped, the same way authorizeUrlFor put it into the authorize URL.
    const auto response = tokenRequest (juce::StringArray {
        "grant_type=authorization_code",
        "code=" + escaped (reply.code),
        "code_verifier=" + escaped (challenge.verifier),
        "redirect_uri=" + challenge.redirectUri,
        "client_id=" + escaped (clientId()),
    }.joinIntoString ("&"));
    if (! response.isSuccess())
        return { false, false, response.error.isNotEmpty() ? response.error
                                                           : juce::String ("Could not exchange the sign-in code for a token.") };

    auto tokens = readTokenAnswer (response.json());
    // An incomplete answer leaves the tokens already held unchanged.
    if (! tokens.isSignedIn())
        return { false, false, "TONE3000 returned an incomplete token." };
    std::scoped_lock guard (lock);
    storeLocked (std::move (tokens));
    return { true, false, {} };
}

void Tone3000Client::signOut()
{
    std::scoped_lock guard (lock);
    // Memory and file are cleared under the lock, so a refresh cannot store tokens between the two
    // steps.
    current = {};
    store.remove();
}

juce::String Tone3000Client::currentAccessToken()
{
    std::scoped_lock guard (lock);
    if (! current.isSignedIn())
        return {};
    // With refreshMarginMs at 60000, a token expiring at T is used until now reaches T minus 60000
    // ms; after that it is refreshed first.
    if (nowMs() + refreshMarginMs < current.expiresAtMs)
        return current.accessToken;
    // The lock stays held through the refresh's network request, so other callers wait and then
    // see the new token rather than refreshing again.
    return refreshLocked() ? current.accessToken : juce::String();
}

bool Tone3000Client::refreshLocked()
{
    if (current.refreshToken.isEmpty() || configuredClientId.isEmpty())
        return false;
    const auto response = tokenRequest (juce::StringArray {
        "grant_type=refresh_token",
        "refresh_token=" + escaped (current.refreshToken),
        "client_id=" + escaped (configuredClientId),
    }.joinIntoString ("&"));

    // Any 4xx from the token endpoint means the refresh token was rejected. Other failures keep
    // the tokens for a later try.
    if (response.status >= 400 && response.status <= 499)
    {
        // The refresh token is dead: sign out.
        current = {};
        store.remove();
        return false;
    }
    if (! response.isSuccess())
        return false;

    auto tokens = readTokenAnswer (response.json());
    // An answer without a new refresh token keeps the old one, so the next refresh can still run.
    if (tokens.refreshToken.isEmpty())
        tokens.refreshToken = current.refreshToken;
    if (! tokens.isSignedIn())
        return false;
    storeLocked (std::move (tokens));
    return true;
}

http::Response Tone3000Client::request (const juce::String& method, const juce::String& path, const juce::String& body)
{
    // clientId() takes the lock briefly and releases it before currentAccessToken takes it again.
    if (clientId().isEmpty())
        return { 0, {}, "No TONE3000 API key is configured." };

    const auto token = currentAccessToken();
    http::Request request;
    request.url = serviceConfig.apiBase() + path;
    request.method = method;
    request.body = body;
    request.contentType = body.isNotEmpty() ? "application/json" : "";
    request.bearerToken = token;
    request.timeoutMs = timeoutMs;
    request.channel = apiChannel();

    auto response = http::perform (request);
    if (response.status != 401)
        return response;
    // A 401 without a token means the user is signed out; only the message changes.
    if (token.isEmpty())
    {
        response.error = "Sign in to TONE3000 to see this.";
        return response;
    }

    juce::String renewed;
    {
        std::scoped_lock guard (lock);
        // The refresh runs under the lock, but the retry below runs after the lock is released.
        if (refreshLocked())
            renewed = current.accessToken;
    }
    if (renewed.isEmpty())
        return response;
    request.bearerToken = renewed;
    // Only one retry: a second 401 is returned as it is.
    return http::perform (request);
}

http::Response Tone3000Client::tokenRequest (const juce::String& formBody) const
{
    http::Request request;
    request.url = serviceConfig.tokenEndpoint();
    request.method = "POST";
    request.body = formBody;
    request.contentType = "application/x-www-form-urlencoded";
    request.timeoutMs = timeoutMs;
    request.channel = apiChannel();
    return http::perform (request);
}

http::Channel Tone3000Client::channelWith (const http::Limits& limits) const
{
    // Every channel points at the same transfersCancelled flag, so cancelTransfers reaches
    // channels already handed out.
    return { serviceConfig.addressPolicy(), limits, &transfersCancelled, serviceConfig.certificateAuthorities };
}

void Tone3000Client::storeLocked (AuthTokens newTokens)
{
    current = std::move (newTokens);
    // The save's Result is dropped: a failed write still leaves the tokens usable in memory.
    store.save (current);
}
} // namespace vantoli
