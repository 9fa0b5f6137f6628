#include "PageRequestRules.h"

#include <algorithm>
#include <cctype>

namespace vantoli::pagerules
{
namespace
{
std::string_view trim (std::string_view s)
{
    while (! s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix (1);
    while (! s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix (1);
    return s;
}
} // namespace

bool isOwnHost (std::string_view host, int port)
{
    const auto suffix = ":" + std::to_string (port);
    // Exact match only: for port 8080, "localhost:8080" passes, while "LOCALHOST:8080" and
    // "[::1]:8080" do not.
    return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

bool isOwnOrigin (std::string_view origin, int port)
{
    constexpr std::string_view scheme = "http://";
    return origin.substr (0, scheme.size()) == scheme && isOwnHost (origin.substr (scheme.size()), port);
}

std::string cookieValue (std::string_view header, std::string_view name)
{
    while (! header.empty())
    {
        // Splits on ';' and trims blanks; the first pair whose name matches wins, and a missing
        // cookie gives an empty string.
        const auto end = std::min (header.find (';'), header.size());
        const auto pair = trim (header.substr (0, end));
        const auto equals = pair.find ('=');
        if (equals != std::string_view::npos && trim (pair.substr (0, equals)) == name)
            return std::string (trim (pair.substr (equals + 1)));
        header.remove_prefix (std::min (end + 1, header.size()));
    }
    return {};
}

bool isOwnFetchSite (std::string_view site, bool isBridgeEndpoint)
{
    // An absent header passes, and "none" (a navigation the user started) is accepted only away
    // from the bridge endpoint.
    return site.empty() || site == "same-origin" || (! isBridgeEndpoint && site == "none");
}

bool isLengthWithin (std::string_view contentLength, size_t max)
{
    const auto digits = trim (contentLength);
    size_t value = 0;
    for (const char c : digits)
    {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (size_t) (c - '0');
        // Stops at the first digit that goes over max, so the value cannot overflow: with max
        // 1000, "1001" fails at its fourth digit. An empty or blank value passes as 0.
        if (value > max)
            return false;
    }
    return true;
}

bool isJsonContentType (std::string_view contentType)
{
    auto type = trim (contentType.substr (0, std::min (contentType.find (';'), contentType.size())));
    constexpr std::string_view json = "application/json";
    return type.size() == json.size()
        && std::equal (type.begin(), type.end(), json.begin(), [] (char a, char b) {
               // Only the type's letters are lowered before comparing with the lowercase literal,
               // so "Application/JSON; charset=utf-8" passes.
               return std::tolower ((unsigned char) a) == b;
           });
}
} // namespace vantoli::pagerules
