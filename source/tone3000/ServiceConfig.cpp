/*
 * Supplies the API key compiled into the build and checks a service origin before any token may go
 * to it. checkOrigin applies its checks in order and returns the first reason that fails: scheme
 * and host, then no path, query or fragment, then no user name, then https unless plain http to
 * loopback.
 */
#include "ServiceConfig.h"

#include "HttpAddress.h"

#ifndef VANTOLI_T3K_CLIENT_ID
 // Without the build define the key is empty, which callers read as not configured.
 #define VANTOLI_T3K_CLIENT_ID ""
#endif

namespace vantoli
{
juce::String ServiceConfig::compiledInClientId() { return juce::String (VANTOLI_T3K_CLIENT_ID).trim(); }

juce::Result ServiceConfig::checkOrigin (const juce::String& origin)
{
    const juce::URL url (origin);
    const auto scheme = url.getScheme();
    if ((scheme != "https" && scheme != "http") || url.getDomain().isEmpty())
        return juce::Result::fail ("The TONE3000 address must be an http or https origin: " + origin);
    if (url.getSubPath().isNotEmpty() || origin.containsAnyOf ("?#"))
        return juce::Result::fail ("The TONE3000 address must be an origin without a path: " + origin);
    const auto address = http::Address::parse (origin);
    if (address.hasCredentials)
        return juce::Result::fail ("The TONE3000 address must be an origin without a user name: " + origin);
    if (! address.isHttps() && ! (address.isHttp() && address.isLoopback()))
        return juce::Result::fail ("The TONE3000 address must use https unless it is on this computer: " + origin);
    return juce::Result::ok();
}
} // namespace vantoli
