#include "HttpStream.h"

#include "Http.h"

namespace vantoli::http
{
namespace
{
bool isHttp (const juce::URL& url)     { return url.getScheme().equalsIgnoreCase ("http"); }
bool isHttps (const juce::URL& url)    { return url.getScheme().equalsIgnoreCase ("https"); }

// The authority of an absolute URL: what lies between "//" and the path, query or fragment.
juce::String authorityOf (const juce::String& url)
{
    const auto afterScheme = url.fromFirstOccurrenceOf ("://", false, false);
    const auto end = afterScheme.indexOfAnyOf ("/?#\\");
    return end < 0 ? afterScheme : afterScheme.substring (0, end);
}

bool isLoopbackHost (const juce::String& host)
{
    if (host.equalsIgnoreCase ("localhost") || host == "[::1]")
        return true;

    const auto octets = juce::StringArray::fromTokens (host, ".", {});
    if (octets.size() != 4 || octets[0] != "127")
        return false;

    for (const auto& octet : octets)
        if (octet.isEmpty() || octet.length() > 3 || ! octet.containsOnly ("0123456789")
            || octet.getIntValue() > 255)
            return false;

    return true;
}
} // namespace

bool mayCarryToken (const juce::URL& url)
{
    if (isHttps (url))
        return true;
    if (! isHttp (url))
        return false;

    // A user-info part ("name@") lets the host read differently to different parsers;
    // nothing here ever needs one, so it disqualifies the address.
    const auto authority = authorityOf (url.toString (false));
    if (authority.containsChar ('@'))
        return false;

    const auto host = authority.startsWithChar ('[')
                          ? authority.upToFirstOccurrenceOf ("]", true, false)
                          : authority.upToFirstOccurrenceOf (":", false, false);
    return isLoopbackHost (host);
}

namespace detail
{
juce::String addressProblem (const juce::URL& url, const juce::String& bearerToken)
{
    if (! isHttp (url) && ! isHttps (url))
    {
        const auto scheme = url.getScheme();
        return "Unsupported address: " + (scheme.isNotEmpty() ? scheme : url.toString (false));
    }

    if (bearerToken.isNotEmpty() && ! mayCarryToken (url))
        return "Refusing to send your TONE3000 sign-in over an insecure connection to "
               + url.getDomain();

    return {};
}

juce::String headerLines (const juce::StringArray& lines)
{
    return lines.joinIntoString ("\r\n");
}

std::unique_ptr<juce::WebInputStream> openStream (const juce::URL& url,
                                                  const juce::String& headers,
                                                  int connectionTimeoutMs,
                                                  const juce::String& method,
                                                  int& status,
                                                  int redirectsToFollow)
{
    // The same stream juce::URL::createInputStream builds, used directly: that wrapper
    // drops the stream whenever curl has already met an error by the time the first
    // bytes are buffered. A short answer that arrives together with the closing of its
    // connection would then read as no answer at all, depending on timing alone.
    auto stream = std::make_unique<juce::WebInputStream> (url, false);
    stream->withExtraHeaders (headers)
        .withConnectionTimeout (connectionTimeoutMs)
        .withNumRedirectsToFollow (redirectsToFollow);

    if (method.isNotEmpty() && method != "GET")
        stream->withCustomRequestCommand (method);

    stream->connect (nullptr);
    status = stream->getStatusCode();

    // curl ends a chain of too many redirects with an error, and the status of the last
    // redirect: that is no answer.
    const auto isRedirect = status >= 300 && status <= 399;
    const auto answered = status >= 100 && ! (isRedirect && stream->isError());
    if (! answered)
    {
        status = 0;
        return nullptr;
    }

    return stream;
}
} // namespace detail
} // namespace vantoli::http
