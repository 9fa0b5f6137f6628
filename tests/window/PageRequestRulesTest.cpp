/*
 * Tests the request checks in vantoli::pagerules against tables of inputs for a server on port
 * 4711. Host and Origin must name this server, and the token cookie must be picked out of a Cookie
 * header. Only JSON bodies are accepted, Sec-Fetch-Site decides whether a request counts as the
 * page's own, and a declared body length must stay within a bound.
 */
#include <gtest/gtest.h>

#include "PageRequestRules.h"

using namespace vantoli::pagerules;

TEST (PageRequestRules, HostMustNameThisServerExactly)
{
    const std::pair<const char*, bool> cases[] = {
        { "127.0.0.1:4711", true },
        { "localhost:4711", true },
        { "127.0.0.1", false },
        { "127.0.0.1:4712", false },
        { "127.0.0.1:47110", false },
        { "LOCALHOST:4711", false },
        { "evil.example:4711", false },
        { "localhost.evil.example:4711", false },
        { "[::1]:4711", false },
        { "", false },
    };
    for (const auto& [host, ok] : cases)
        EXPECT_EQ (isOwnHost (host, 4711), ok) << host;
}

TEST (PageRequestRules, OriginMustBeThisServer)
{
    // Only plain http with no path or trailing slash matches, and the literal null origin is
    // refused.
    const std::pair<const char*, bool> cases[] = {
        { "http://127.0.0.1:4711", true },
        { "http://localhost:4711", true },
        { "https://127.0.0.1:4711", false },
        { "http://127.0.0.1:4711/", false },
        { "http://evil.example", false },
        { "null", false },
        { "", false },
    };
    for (const auto& [origin, ok] : cases)
        EXPECT_EQ (isOwnOrigin (origin, 4711), ok) << origin;
}

TEST (PageRequestRules, CookieValueIsFoundAmongOthers)
{
    // The name must match whole, so xvantoli_token does not count, and a name with no '=' gives
    // empty. Empty segments and spaces around the name and value are tolerated.
    EXPECT_EQ (cookieValue ("vantoli_token=abc", "vantoli_token"), "abc");
    EXPECT_EQ (cookieValue ("a=1; vantoli_token=abc; b=2", "vantoli_token"), "abc");
    EXPECT_EQ (cookieValue ("xvantoli_token=abc", "vantoli_token"), "");
    EXPECT_EQ (cookieValue ("vantoli_token", "vantoli_token"), "");
    EXPECT_EQ (cookieValue ("", "vantoli_token"), "");
    EXPECT_EQ (cookieValue (";;; vantoli_token = abc ;", "vantoli_token"), "abc");
}

TEST (PageRequestRules, OnlyJsonBodiesAreTaken)
{
    // The media type is compared case-insensitively and parameters after ';' are ignored.
    // application/jsonp fails, so this is not a prefix match.
    EXPECT_TRUE (isJsonContentType ("application/json"));
    EXPECT_TRUE (isJsonContentType ("application/json; charset=utf-8"));
    EXPECT_TRUE (isJsonContentType ("Application/JSON"));
    EXPECT_FALSE (isJsonContentType ("text/plain"));
    EXPECT_FALSE (isJsonContentType ("application/x-www-form-urlencoded"));
    EXPECT_FALSE (isJsonContentType ("multipart/form-data"));
    EXPECT_FALSE (isJsonContentType ("application/jsonp"));
    EXPECT_FALSE (isJsonContentType (""));
}

TEST (PageRequestRules, BridgeEndpointsTakeOnlyThePagesOwnRequests)
{
    struct Case
    {
        const char* site;
        bool page, bridge;
    };
    // An absent header passes both checks. The value none, as for an address the user typed, is
    // allowed for the page but refused at bridge endpoints.
    const Case cases[] = {
        { "", true, true },
        { "same-origin", true, true },
        { "none", true, false },
        { "same-site", false, false },
        { "cross-site", false, false },
        { "bogus", false, false },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (isOwnFetchSite (c.site, false), c.page) << c.site;
        EXPECT_EQ (isOwnFetchSite (c.site, true), c.bridge) << c.site;
    }
}

TEST (PageRequestRules, DeclaredBodyLengthIsBoundedBeforeTheBodyIsRead)
{
    // An empty value passes, and so does anything up to 1048576 (1 << 20) inclusive, even with
    // surrounding spaces. Anything above that, too long to fit, negative, or not plain decimal
    // digits fails.
    const std::pair<const char*, bool> cases[] = {
        { "", true },
        { "0", true },
        { "1048576", true },
        { " 1048576 ", true },
        { "1048577", false },
        { "99999999999999999999999999", false },
        { "-1", false },
        { "12a", false },
        { "0x10", false },
        { "1e3", false },
    };
    for (const auto& [length, ok] : cases)
        EXPECT_EQ (isLengthWithin (length, 1 << 20), ok) << length;
}
