/*
 * Checks toPageJson, which turns a juce::var into the single-line JSON text the page reads.
 * Strings holding every awkward character must read back unchanged through nlohmann's strict
 * parser. Values keep their types and insertion order, NaN and infinity become null, and nesting
 * beyond pageJsonMaxDepth is cut to null.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "PageJson.h"
#include "JsonValues.h"

using namespace vantoli;

namespace
{
// Every control character, DEL, the two JavaScript line separators, quotes, a backslash
// before an 'a' (which a naive fix of "\a" would break), and a character beyond the BMP.
juce::String everyAwkwardCharacter()
{
    juce::String text;
    // Starts at 1 because a juce::String ends at a zero character and cannot hold one.
    for (juce::juce_wchar c = 1; c < 32; ++c)
        text += juce::String::charToString (c);
    text += juce::String::charToString (0x7f);
    text += juce::String::charToString (0x2028);
    text += juce::String::charToString (0x2029);
    text += "\"quoted\" \\a \\u0007 ";
    text += juce::String::charToString (0x1f3b8);
    return text;
}
} // namespace

TEST (PageJson, EveryStringReadsBackExactlyThroughAStrictParser)
{
    const auto title = everyAwkwardCharacter();
    auto payload = makeObject ({ { "tones", juce::Array<juce::var> { makeObject ({ { "title", title } }) } } });
    // The same awkward text is also used as a key, so keys must be escaped just like values.
    payload.getDynamicObject()->setProperty (title, "a key too");
    const auto text = toPageJson (payload);
    ASSERT_EQ (text.find ('\n'), std::string::npos) << "one line, as an event stream's data needs";

    nlohmann::json parsed;
    ASSERT_NO_THROW (parsed = nlohmann::json::parse (text)) << text;
    EXPECT_EQ (parsed["tones"][0]["title"].get<std::string>(), title.toStdString());
    EXPECT_EQ (parsed[title.toStdString()].get<std::string>(), "a key too");
}

TEST (PageJson, ValuesKeepTheirTypesOrderAndNonFiniteNumbersBecomeNull)
{
    auto* nested = new juce::DynamicObject();
    juce::var deep (nested);
    // Wraps the empty object in pageJsonMaxDepth + 10 arrays. That object would print as {}, so
    // finding no {} in the output proves it lay past the cut.
    for (int i = 0; i < pageJsonMaxDepth + 10; ++i)
        deep = juce::Array<juce::var> { deep };

    const auto payload = makeObject ({
        { "z", 1 },
        { "a", juce::var ((juce::int64) 1 << 40) },
        { "half", 0.5 },
        { "nan", std::numeric_limits<double>::quiet_NaN() },
        { "inf", std::numeric_limits<double>::infinity() },
        { "yes", true },
        { "none", juce::var() },
        { "list", juce::Array<juce::var> { 1, "two", juce::var() } },
        { "deep", deep },
    });
    const auto text = toPageJson (payload);
    // Only the text before the deep entry is compared. z stays before a as inserted, and 2^40
    // prints as the exact integer 1099511627776.
    EXPECT_EQ (text.substr (0, text.find (",\"deep\"")),
               R"({"z":1,"a":1099511627776,"half":0.5,"nan":null,"inf":null,"yes":true,"none":null,"list":[1,"two",null])");
    EXPECT_NO_THROW ((void) nlohmann::json::parse (text));
    EXPECT_EQ (text.find ("{}"), std::string::npos) << "what lies beyond the depth limit is cut to null";
}
