#include <gtest/gtest.h>

#include "BoundedJson.h"
#include "Http.h"

namespace vantoli
{
namespace
{
juce::String nested (int depth, const char* open = "[", const char* close = "]")
{
    return juce::String::repeatedString (open, depth) + juce::String::repeatedString (close, depth);
}
} // namespace

TEST (JsonReadingTest, CountsOnlyBracketsOutsideStrings)
{
    struct Case { juce::String text; int maxDepth; bool within; };
    const Case cases[] = {
        { nested (64), 64, true },
        { nested (65), 64, false },
        { "{\"a\":" + nested (63) + "}", 64, true },
        { "{\"a\":" + nested (64) + "}", 64, false },
        { "[[]],[[]],[[]]", 2, true },
        { "\"" + juce::String::repeatedString ("[{", 500) + "\"", 1, true },
        { R"(["\"[[[[", 1])", 1, true },
        { R"(["\\", [[1]]])", 2, false },
        { "]]]][[", 2, true },
        { "", 0, true },
    };

    for (const auto& c : cases)
        EXPECT_EQ (jsonNestsWithin (c.text.toRawUTF8(), c.maxDepth), c.within) << c.text.substring (0, 80);
}

TEST (JsonReadingTest, HostileAnswersParseToVoid)
{
    EXPECT_TRUE (json::parseBounded (nested (100000)).isVoid());
    EXPECT_TRUE (json::parseBounded (nested (100000, "{\"a\":", "}")).isVoid());
    EXPECT_TRUE (json::parseBounded ("{\"a\":").isVoid());
    EXPECT_TRUE (json::parseBounded ("").isVoid());
    EXPECT_TRUE (json::parseBounded ("[1234567890123456789012]").isVoid()) << "a number JUCE would overflow";
    EXPECT_TRUE (json::parseBounded (nested (64), 64).isArray());

    http::Response response;
    response.body = nested (100000);
    EXPECT_TRUE (response.json().isVoid());
    response.body = R"({"models":[{"id":7}]})";
    EXPECT_EQ ((int) response.json()["models"][0]["id"], 7);
}
} // namespace vantoli
