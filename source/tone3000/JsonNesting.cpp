/*
 * One walker skips quoted text and hands every other character position to a visitor. The visitor
 * reads and advances the pointer itself, and returning false ends the whole walk with false.
 */
#include "JsonNesting.h"

namespace vantoli::json
{
namespace
{
    constexpr int maxIntegerDigits = 18;
    constexpr int maxExponentDigits = 9;

    bool isDigit (juce::juce_wchar c) { return c >= '0' && c <= '9'; }

    // Walks the characters outside strings (either quote opens one, as in JUCE's reader).
    template <typename Visit>
    bool everyCharacterOutsideStrings (const juce::String& text, Visit&& visit)
    {
        juce::juce_wchar quote = 0;
        bool escaped = false;
        // Outside strings the loop does not advance p itself, so every visitor must move it at
        // least one character or the walk never ends.
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = *p;
            if (quote != 0)
            {
                if (escaped)
                    escaped = false;
                else if (c == '\\')
                    escaped = true;
                else if (c == quote)
                    quote = 0;
                ++p;
            }
            else if (c == '"' || c == '\'')
            {
                quote = c;
                ++p;
            }
            else if (! visit (p))
                return false;
        }
        return true;
    }

    int skipDigits (juce::String::CharPointerType& p)
    {
        int count = 0;
        for (; isDigit (*p); ++p)
            ++count;
        return count;
    }
} // namespace

bool nestsWithin (const juce::String& text, int maxDepth)
{
    int depth = 0;
    return everyCharacterOutsideStrings (text, [&] (juce::String::CharPointerType& p) {
        const auto c = p.getAndAdvance();
        if (c == '[' || c == '{')
            return ++depth <= maxDepth;
        if ((c == ']' || c == '}') && depth > 0)
            --depth;
        return true;
    });
}

bool numbersFit (const juce::String& text)
{
    return everyCharacterOutsideStrings (text, [] (juce::String::CharPointerType& p) {
        // Each branch advances p. A minus moves one place and needs a digit next ("-x" fails). Any
        // other non-digit moves one. A number is consumed whole.
        const auto c = *p;
        if (c == '-')
        {
            ++p;
            return isDigit (*p);
        }
        if (! isDigit (c))
        {
            ++p;
            return true;
        }
        // Only digits before the point are capped: 19 of them fail. Digits after the point are
        // skipped uncounted.
        if (skipDigits (p) > maxIntegerDigits)
            return false;
        if (*p == '.')
        {
            ++p;
            skipDigits (p);
        }
        if (*p == 'e' || *p == 'E')
        {
            ++p;
            if (*p == '+' || *p == '-')
                ++p;
            // Leading exponent zeros are dropped before counting, so "1e0000000005" passes and
            // "1e1234567890", with 10 digits, fails.
            while (*p == '0')
                ++p;
            if (skipDigits (p) > maxExponentDigits)
                return false;
        }
        return true;
    });
}
} // namespace vantoli::json
