#include "SignIn.h"

#include "Http.h"
#include "HttpTransfer.h"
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

// A sign-in page that answers instead of redirecting ends the walk; its body is not read.
class NoBody final : public http::detail::BodySink
{
public:
    bool begin (int, juce::int64) override { return false; }
    bool write (const char*, size_t) override { return false; }
};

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
    if (! isAscii (authorizeUrl) || ! isAscii (redirectUri))
        return {};
    if (matchesRedirect (authorizeUrl, redirectUri))
        return authorizeUrl;
    // Plain http to this computer only: a service stand-in driven without a display.
    const auto start = http::Address::parse (authorizeUrl);
    if (! start.isHttp() || ! start.isLoopback())
        return {};

    http::detail::Exchange exchange;
    exchange.url = authorizeUrl;
    exchange.headers.add ("User-Agent: " + http::userAgent());
    exchange.redirectsToFollow = maxSignInHops;
    exchange.channel.policy = http::AddressPolicy::forService (authorizeUrl);
    exchange.stopAtRedirect = [&redirectUri] (const juce::String& target) {
        return isAscii (target) && matchesRedirect (target, redirectUri);
    };
    NoBody sink;
    const auto result = http::detail::exchange (exchange, sink);
    return result.outcome == http::detail::Outcome::stoppedAtRedirect ? result.redirectTarget : juce::String();
}
} // namespace vantoli
