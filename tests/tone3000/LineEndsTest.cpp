/*
 * Checks that withCrLfLineEnds turns each lone LF, lone CR and existing CRLF into exactly one
 * CRLF, so "\r\r\n" gives two line ends, not three.
 */
#include <gtest/gtest.h>

#include "LineEnds.h"

namespace vantoli
{
TEST (LineEndsTest, EveryLineEndingBecomesCrLfOnce)
{
    struct Case { const char* text; const char* expected; };
    const Case cases[] = {
        { "a\nb", "a\r\nb" },
        { "a\r\nb", "a\r\nb" },
        { "a\rb", "a\r\nb" },
        { "\n\r\n\r", "\r\n\r\n\r\n" },
        { "\r\r\n", "\r\n\r\n" },
        { "no line end", "no line end" },
        { "", "" },
        { "\xc3\xa9\n\xe2\x82\xac", "\xc3\xa9\r\n\xe2\x82\xac" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (withCrLfLineEnds (juce::String::fromUTF8 (c.text)), juce::String::fromUTF8 (c.expected)) << c.text;
}
} // namespace vantoli
