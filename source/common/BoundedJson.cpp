#include "BoundedJson.h"

namespace vantoli
{
BoundedJsonReading readBoundedJsonExplained (std::string_view utf8, int maxDepth)
{
    utf8 = utf8.substr (0, utf8.find ('\0')); // where JUCE's strings end
    // JUCE's reader decodes broken UTF-8 into characters that are not there, recurses
    // once per level, and gathers a number's digits in integers that overflow.
    if (! isShortestFormUtf8 (utf8))
        return { std::nullopt, "it is not UTF-8 text." };
    if (! jsonNestsWithin (utf8, maxDepth))
        return { std::nullopt, "it nests deeper than " + juce::String (maxDepth) + " levels." };
    if (const auto number = findUnsafeJsonNumber (utf8))
    {
        // Counted in characters, as an editor shows the position.
        const auto column = juce::String::fromUTF8 (utf8.data(), (int) number->offset).length() + 1;
        return { std::nullopt, "it has " + juce::String (number->what) + " (at character " + juce::String (column) + ")." };
    }
    juce::var parsed;
    if (const auto result = juce::JSON::parse (juce::String::fromUTF8 (utf8.data(), (int) utf8.size()), parsed); result.failed())
        return { std::nullopt, "it is not valid JSON (" + result.getErrorMessage() + ")." };
    return { std::move (parsed), {} };
}

std::optional<juce::var> readBoundedJson (std::string_view utf8, int maxDepth)
{
    return readBoundedJsonExplained (utf8, maxDepth).value;
}

juce::var json::parseBounded (const juce::String& text, int maxDepth)
{
    return readBoundedJson (std::string_view (text.toRawUTF8(), text.getNumBytesAsUTF8()), maxDepth).value_or (juce::var());
}
} // namespace vantoli
