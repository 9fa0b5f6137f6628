#pragma once

#include <optional>

#include <juce_core/juce_core.h>

namespace vantoli::http
{
// An absolute URL as curl itself reads it, so that the address checked is the address
// requested.
struct Address
{
    static Address parse (const juce::String& url);

    juce::String text;            // as given
    bool valid = false;           // curl could read it
    juce::String scheme;          // lower case
    juce::String host;            // an IPv6 address in brackets
    int port = 0;                 // as given, else the scheme's default
    bool hasCredentials = false;  // "name@" or "name:password@" before the host

    bool isHttps() const noexcept { return scheme == "https"; }
    bool isHttp() const noexcept { return scheme == "http"; }
    // 127.0.0.0/8 in dotted form, localhost or [::1].
    bool isLoopback() const;
    bool sameOrigin (const Address& other) const;
};

// Where the requests of one client may go, decided by its service's origin. A service on
// https allows https only. A service on this computer over plain http (a stand-in for
// tests or development) also allows plain http to this computer; the user's token then
// goes over plain http to that service's own origin only.
class AddressPolicy
{
public:
    AddressPolicy() = default; // https only
    static AddressPolicy forService (const juce::String& origin);

    bool mayReach (const Address& address) const;
    bool mayCarryToken (const Address& address) const;

    // Empty when the address may be requested (carrying the user's token when
    // `withToken`); otherwise the message to fail with. `asRedirect` words it as a
    // redirect the server asked for.
    juce::String problemWith (const Address& address, bool withToken, bool asRedirect = false) const;

    // The protocols curl may speak: "https", or "http,https" for a service on this computer.
    const char* protocols() const noexcept { return plainService.has_value() ? "http,https" : "https"; }

private:
    std::optional<Address> plainService;
};
} // namespace vantoli::http
