#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantoli::pagerules
{
// Who may talk to the page server: only the page it served, on this machine, under this
// user's session. Each check is a plain function so it can be tested as a table.

// The Host header names this server exactly: "127.0.0.1:PORT" or "localhost:PORT". Any
// other name (a DNS-rebinding page's own host) is refused.
bool isOwnHost (std::string_view host, int port);

// An Origin header, when present, is the server's own origin.
bool isOwnOrigin (std::string_view origin, int port);

// The value of one cookie in a Cookie header; empty when absent.
std::string cookieValue (std::string_view cookieHeader, std::string_view name);

// What a browser says of where a request comes from (its Sec-Fetch-Site header; empty
// when it sends none): the bridge's endpoints take only requests of the page itself
// ("same-origin"); a page may also be opened directly ("none"). A request that another
// site, or another port of this machine ("same-site"), makes is refused.
bool isOwnFetchSite (std::string_view secFetchSite, bool isBridgeEndpoint);

// A Content-Length header that is absent, or a number no larger than `max`.
bool isLengthWithin (std::string_view contentLength, size_t max);

// The media type is application/json (parameters such as a charset are allowed).
bool isJsonContentType (std::string_view contentType);
} // namespace vantoli::pagerules
