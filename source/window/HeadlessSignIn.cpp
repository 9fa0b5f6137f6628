#include "HeadlessSignIn.h"

#include <thread>

namespace vantoli
{
juce::String HeadlessSignIn::followToRedirect (const juce::String& authorizeUrl, const juce::String& redirectUri)
{
    auto url = authorizeUrl;
    for (int hop = 0; hop <= maxHops; ++hop)
    {
        if (matchesRedirect (url, redirectUri))
            return url;
        juce::StringPairArray headers;
        int status = 0;
        const auto stream = juce::URL (url).createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                                                   .withConnectionTimeoutMs (20000)
                                                                   .withNumRedirectsToFollow (0)
                                                                   .withResponseHeaders (&headers)
                                                                   .withStatusCode (&status));
        if (stream == nullptr || status < 300 || status > 399)
            return {};
        auto location = headers.getValue ("Location", {}); // keys compare without case
        if (location.isEmpty())
            return {};
        if (location.startsWithChar ('/'))
        {
            const juce::URL current (url);
            location = current.getScheme() + "://" + current.getDomain()
                       + (current.getPort() > 0 ? ":" + juce::String (current.getPort()) : juce::String()) + location;
        }
        url = location;
    }
    return {};
}

void HeadlessSignIn::present (const AuthChallenge& challenge, Completion completion)
{
    std::thread ([challenge, completion = std::move (completion)] {
        auto reply = followToRedirect (challenge.authorizeUrl, challenge.redirectUri);
        juce::MessageManager::callAsync ([completion, reply] { completion (reply); });
    }).detach();
}
} // namespace vantoli
