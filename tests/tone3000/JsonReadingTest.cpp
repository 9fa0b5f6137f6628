/*
 * Checks the bounded JSON reading and the UTF-8 check. jsonNestsWithin counts bracket depth but
 * skips brackets inside strings. json::parseBounded and http::Response::json give a void var for
 * input that is nested too deep, cut short, empty or holds an overflowing number. textFromUtf8
 * accepts only well-formed shortest-form UTF-8 and turns anything else into empty text.
 */
#include <gtest/gtest.h>

#include "BoundedJson.h"
#include "Http.h"
#include "Utf8Text.h"

namespace vantoli
{
namespace
{
// Builds depth opening tokens followed by as many closing ones, so nested (3) is "[[[]]]"; with
// "{\"a\":" and "}" each object holds the next.
juce::String nested (int depth, const char* open = "[", const char* close = "]")
{
    return juce::String::repeatedString (open, depth) + juce::String::repeatedString (close, depth);
}
} // namespace

TEST (JsonReadingTest, CountsOnlyBracketsOutsideStrings)
{
    struct Case { juce::String text; int maxDepth; bool within; };
    // The object wrapper adds one level, so 63 arrays inside it reach exactly 64. In the
    // escaped-backslash case the string ends after the backslash pair, so [[1]] counts and reaches
    // 3, over the limit of 2. An escaped quote keeps the brackets after it inside the string.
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
    // The body goes through the same bounded reading, so a hostile answer from the server also
    // yields void.
    EXPECT_TRUE (response.json().isVoid());
    response.body = R"({"models":[{"id":7}]})";
    EXPECT_EQ ((int) response.json()["models"][0]["id"], 7);
}
TEST (Utf8Text, OnlyShortestFormUtf8BecomesText)
{
    struct Case { std::string bytes; const char* text; };
    // A rejected input gives wholly empty text, not the part that came before the bad byte.
    const Case cases[] = {
        { "plain", "plain" },
        { "caf\xc3\xa9", "caf\xc3\xa9" },
        { "\xef\xbb\xbf{}", "{}" },              // a byte-order mark is dropped
        { std::string ("cut\0after", 9), "cut" },  // JUCE's strings end at a NUL
        { "ends inside a character \xf4", "" },
        { "ends inside a character \xf0\x9f\x8e", "" },
        { "stray \xb4 continuation", "" },
        { "overlong \xc1\x9b bracket", "" },
        { "beyond U+10FFFF \xf4\x90\x80\x80", "" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (textFromUtf8 (c.bytes), juce::String::fromUTF8 (c.text)) << c.bytes;
}
} // namespace vantoli
