#include "SignIn.h"

#include <httplib.h>

#include "Http.h"
#include "Pkce.h"

namespace vantoli
{
namespace
{
juce::String escaped (const juce::String& value) { return juce::URL::addEscapeChars (value, true); }

// URLs on the wire are ASCII. Text that is not is refused before any JUCE string
// operation decodes it: JUCE takes overlong UTF-8 (C0 80 and the like) as valid, and a
// substring of such text then overruns its buffer.
bool isAscii (const juce::String& text)
{
    for (auto* p = text.toRawUTF8(); *p != 0; ++p)
        if ((unsigned char) *p >= 0x80)
            return false;
    return true;
}

juce::String withoutQueryAndTrailingSlashes (juce::String url)
{
    url = url.upToFirstOccurrenceOf ("?", false, false).upToFirstOccurrenceOf ("#", false, false);
    while (url.endsWithChar ('/'))
        url = url.dropLastCharacters (1);
    return url;
}
} // namespace

juce::String authorizeUrlFor (const ServiceConfig& config, const juce::String& verifier, const juce::String& state)
{
    juce::StringArray parameters {
        "client_id=" + escaped (config.clientId),
        "redirect_uri=" + juce::String (ServiceConfig::redirectUri),
        "response_type=code",
        "code_challenge=" + escaped (pkce::challengeFor (verifier)),
        "code_challenge_method=S256",
        "state=" + escaped (state),
    };
    return config.authorizeEndpoint() + parameters.joinIntoString ("&");
}

AuthChallenge makeChallenge (const ServiceConfig& config)
{
    AuthChallenge challenge;
    challenge.redirectUri = ServiceConfig::redirectUri;
    const auto verifier = pkce::randomToken (32);
    const auto state = pkce::randomToken (16);
    if (verifier.isEmpty() || state.isEmpty())
        return challenge;
    challenge.verifier = verifier;
    challenge.state = state;
    challenge.authorizeUrl = authorizeUrlFor (config, verifier, state);
    return challenge;
}

bool matchesRedirect (const juce::String& url, const juce::String& redirectUri)
{
    if (! isAscii (url) || ! isAscii (redirectUri))
        return false;
    return withoutQueryAndTrailingSlashes (url) == withoutQueryAndTrailingSlashes (redirectUri);
}

AuthReply readAuthReply (const juce::String& url)
{
    AuthReply reply;
    if (! isAscii (url))
        return reply;
    const int question = url.indexOfChar ('?');
    if (question < 0)
        return reply;
    reply.hasQuery = true;
    // A fragment is not part of the query.
    const auto query = url.substring (question + 1).upToFirstOccurrenceOf ("#", false, false);
    for (const auto& piece : juce::StringArray::fromTokens (query, "&", ""))
    {
        const auto key = piece.upToFirstOccurrenceOf ("=", false, false);
        const auto value = juce::URL::removeEscapeChars (piece.fromFirstOccurrenceOf ("=", false, false));
        if (key == "code") reply.code = value;
        else if (key == "state") reply.state = value;
        else if (key == "error") reply.error = value;
        else if (key == "canceled") reply.canceled = value == "true";
    }
    return reply;
}

juce::String followToRedirect (const juce::String& authorizeUrl, const juce::String& redirectUri)
{
    // cpp-httplib rather than JUCE's stream: JUCE's curl backend drops the first header
    // of an answer, which is where a redirect's Location usually is. Plain http only, as
    // this library is built here without TLS: enough for a service on this machine.
    auto url = authorizeUrl;
    for (int hop = 0; hop <= maxSignInHops; ++hop)
    {
        if (matchesRedirect (url, redirectUri))
            return url;
        if (! isAscii (url) || ! url.startsWith ("http://"))
            return {};
        const auto pathStart = url.indexOfChar (7, '/');
        const auto origin = pathStart < 0 ? url : url.substring (0, pathStart);
        const auto target = pathStart < 0 ? juce::String ("/") : url.substring (pathStart);

        httplib::Client client (origin.toStdString());
        client.set_connection_timeout (20);
        client.set_follow_location (false);
        const auto answer = client.Get (target.toStdString(), { { "User-Agent", http::userAgent().toStdString() } });
        if (! answer || answer->status < 300 || answer->status > 399)
            return {};
        auto location = juce::String (answer->get_header_value ("Location"));
        if (location.isEmpty())
            return {};
        url = location.startsWithChar ('/') ? origin + location : location;
    }
    return {};
}
} // namespace vantoli
