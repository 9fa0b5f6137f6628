/*
 * Reads URLs through curl's own URL parser into Address values, then decides from those values
 * which addresses a client may request and which may carry the user's token. Address::parse fills
 * in the scheme, host, port and a credentials flag, and isLoopback and sameOrigin compare only
 * those fields. AddressPolicy allows plain http only when forService was given a loopback http
 * origin, which it keeps as plainService. problemWith joins the checks into the one message a
 * request or redirect fails with.
 */
#include "HttpAddress.h"
#include "Utf8Text.h"

#include <memory>

#include <curl/curl.h>

namespace vantoli::http
{
namespace
{
// Lets unique_ptr release a curl URL handle with curl_url_cleanup on every return path of parse.
struct UrlDeleter
{
    void operator() (CURLU* url) const noexcept { curl_url_cleanup (url); }
};

// Returns one component of a parsed URL as text, or empty when curl reports the part missing or
// fails; the curl-allocated copy is freed after conversion.
juce::String part (CURLU* url, CURLUPart which, unsigned int flags = 0)
{
    char* value = nullptr;
    if (curl_url_get (url, which, &value, flags) != CURLUE_OK || value == nullptr)
        return {};
    const auto text = textFromUtf8 (value);
    curl_free (value);
    return text;
}

bool isDottedLoopback (const juce::String& host)
{
    const auto octets = juce::StringArray::fromTokens (host, ".", {});
    if (octets.size() != 4 || octets[0] != "127")
        return false;
    for (const auto& octet : octets)
        if (octet.isEmpty() || octet.length() > 3 || ! octet.containsOnly ("0123456789") || octet.getIntValue() > 255)
            return false;
    return true;
}
} // namespace

Address Address::parse (const juce::String& url)
{
    Address address;
    address.text = url;
    std::unique_ptr<CURLU, UrlDeleter> handle (curl_url());
    if (handle == nullptr || url.isEmpty())
        return address;
    // Schemes curl was built without still parse, so that they can be named when refused.
    if (curl_url_set (handle.get(), CURLUPART_URL, url.toRawUTF8(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return address;

    address.scheme = part (handle.get(), CURLUPART_SCHEME).toLowerCase();
    address.host = part (handle.get(), CURLUPART_HOST);
    address.port = part (handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).getIntValue();
    address.hasCredentials = part (handle.get(), CURLUPART_USER).isNotEmpty()
                             || part (handle.get(), CURLUPART_PASSWORD).isNotEmpty()
                             || part (handle.get(), CURLUPART_OPTIONS).isNotEmpty();
    // Valid only once curl accepted the whole URL and a scheme came out of it; an empty or
    // unparsable URL keeps only `text`.
    address.valid = address.scheme.isNotEmpty();
    return address;
}

bool Address::isLoopback() const
{
    // An address with credentials never counts as loopback, even when its host does.
    return valid && ! hasCredentials
           && (host.equalsIgnoreCase ("localhost") || host == "[::1]" || isDottedLoopback (host));
}

bool Address::sameOrigin (const Address& other) const
{
    // The scheme is already lower case and the port has its default filled in, so only the host
    // needs a case-insensitive comparison.
    return valid && other.valid && scheme == other.scheme && host.equalsIgnoreCase (other.host) && port == other.port;
}

AddressPolicy AddressPolicy::forService (const juce::String& origin)
{
    AddressPolicy policy;
    const auto address = Address::parse (origin);
    // Any other origin leaves plainService empty, and the policy stays https only.
    if (address.isHttp() && address.isLoopback())
        policy.plainService = address;
    return policy;
}

bool AddressPolicy::mayReach (const Address& address) const
{
    if (! address.valid || address.hasCredentials || address.host.isEmpty())
        return false;
    // Plain http needs a loopback plain service and a loopback target, but not the service's own
    // host or port.
    return address.isHttps() || (address.isHttp() && plainService.has_value() && address.isLoopback());
}

bool AddressPolicy::mayCarryToken (const Address& address) const
{
    // plainService is dereferenced only for http addresses, which mayReach passes only when
    // plainService is set; over http the token goes only to the service's exact origin.
    return mayReach (address) && (address.isHttps() || address.sameOrigin (*plainService));
}

juce::String AddressPolicy::problemWith (const Address& address, bool withToken, bool asRedirect) const
{
    const juce::String lead = asRedirect ? "Refusing to follow a redirect to " : "";

    if (! address.valid || (! address.isHttp() && ! address.isHttps()))
    {
        const auto named = address.scheme.isNotEmpty() ? address.scheme : address.text;
        return asRedirect ? lead + "an unsupported address: " + named : "Unsupported address: " + named;
    }
    // A user name before the host lets the host read differently to different parsers;
    // nothing here needs one. Over plain http the token check below names the real danger.
    const auto unclear = address.hasCredentials || address.host.isEmpty();
    const auto unclearMessage = asRedirect ? lead + "an address with a user name in it"
                                           : juce::String ("Unsupported address: a user name in it, or no host");
    if (unclear && address.isHttps())
        return unclearMessage;
    if (withToken && ! mayCarryToken (address))
        return "Refusing to send your TONE3000 sign-in over an insecure connection to " + address.host;
    if (unclear)
        return unclearMessage;
    if (! mayReach (address))
        return (asRedirect ? lead + "an insecure connection to " : juce::String ("Refusing an insecure connection to "))
               + address.host;
    return {};
}
} // namespace vantoli::http
