/*
 * Counts open brackets outside strings to bound nesting, and parses with JUCE only after that
 * count stays within maxJsonNesting.
 */
#include "JsonDepth.h"

namespace vantoli
{
bool jsonNestingWithin (const juce::String& text, int maxDepth)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        // Inside a string a backslash makes the next character inert, so \" does not end it. Only
        // a double quote opens a string here.
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
        {
            inString = true;
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > maxDepth)
                return false;
        }
        else if ((c == ']' || c == '}') && depth > 0)
        {
            // A closer with nothing open is ignored, so depth never goes below zero: with maxDepth
            // 1, "]][[" fails only at the second [.
            --depth;
        }
    }

    return true;
}

juce::var parseBoundedJson (const juce::String& text)
{
    if (text.isEmpty() || ! jsonNestingWithin (text, maxJsonNesting))
        return {};

    juce::var result;
    if (juce::JSON::parse (text, result).failed())
        return {};
    return result;
}
} // namespace vantoli
