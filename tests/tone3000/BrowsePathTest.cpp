/*
 * Checks catalogue::isBrowsePath against a table of paths. The catalogue list queries the page
 * builds pass. Other endpoints, traversal, stray characters, bad percent escapes, relative or
 * host-like paths, header injection and the empty string fail.
 */
#include <gtest/gtest.h>

#include "BrowsePath.h"

namespace vantoli
{
TEST (BrowsePath, OnlyTheCataloguesListsWithEncodedQueriesPass)
{
    struct Case
    {
        const char* path;
        bool allowed;
    };
    const Case cases[] = {
        // what the page builds
        { "/tones/trending", true },
        { "/tones/trending?gear=amp", true },
        { "/tones/favorited?page=2&page_size=24&gear=pedal", true },
        { "/tones/search?query=plexi%20crunch&page=1&page_size=25&sort=best-match&gears=amp_pedal&format=nam", true },
        { "/tones/search?creators=a%2Cb&query=it's%20(live)!", true },
        // other endpoints of the service, which the token would open
        { "/oauth/token", false },
        { "/models/12", false },
        { "/user", false },
        { "/tones/12/favorite", false },
        { "/tones/", false },
        { "/tones", false },
        // escaping the API path or the query
        { "/tones/../oauth/token", false },
        { "/tones/..", false },
        { "/tones/%2e%2e", false },
        { "/tones/search?query=a#fragment", false },
        { "/tones/search?query=a?b", false },
        { "/tones/search?query=a/b", false },
        { "/tones/search?query=a b", false },
        { "/tones/search?query=%zz", false },
        { "/tones/search?query=%4", false },
        { "tones/trending", false },
        { "//evil.example/tones/trending", false },
        { "@evil.example/tones/trending", false },
        { "/tones/trending\r\nX-Injected: 1", false },
        { "", false },
    };
    // Each mismatch prints its path, so a single run shows every failing case.
    for (const auto& c : cases)
        EXPECT_EQ (catalogue::isBrowsePath (juce::String::fromUTF8 (c.path)), c.allowed) << c.path;

    // This path is over the limit, because its query alone already holds maxBrowsePathLength
    // characters.
    EXPECT_FALSE (catalogue::isBrowsePath ("/tones/search?query=" + juce::String::repeatedString ("a", catalogue::maxBrowsePathLength)));
    // A raw non-ASCII character is rejected even inside an otherwise allowed path.
    EXPECT_FALSE (catalogue::isBrowsePath (juce::String::fromUTF8 ("/tones/tr\xc3\xa9nding")));
}
} // namespace vantoli
