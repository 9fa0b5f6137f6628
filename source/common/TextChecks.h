// Linear checks of texts from outside (chain descriptions, saved states) for what
// JUCE's readers cannot take safely: UTF-8 that its decoder turns into characters
// that are not there, nesting that its recursive readers would follow one stack frame
// per level, and numbers whose digits its readers gather in integers that overflow.
// No check parses anything else: a text that passes may still be malformed.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace vantoli
{
// A chain description nests three levels (the object, "slots", a slot) and a saved
// state two (the root and its parameters); 64 leaves room for anything later
// versions add and stays far below the depth at which the readers threaten a stack.
constexpr int maxTextNesting = 64;

// True when the text, up to its first NUL (where JUCE's strings end), is UTF-8 in which
// every character has its shortest form. JUCE's decoder reads anything else without
// complaint: a stray continuation byte such as 0xB4 becomes the digit '4', and the
// overlong 0xC1 0x9B a '[', so a check of the bytes would not see what its readers see.
// Surrogate code points are let through: they decode to characters outside ASCII.
inline bool isShortestFormUtf8 (std::string_view text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (text.data());
    const size_t size = text.size();
    for (size_t i = 0; i < size && bytes[i] != 0;)
    {
        const unsigned char lead = bytes[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        size_t extra = 0;
        unsigned char low = 0x80, high = 0xbf; // the range of the byte after the lead
        if (lead >= 0xc2 && lead <= 0xdf)
            extra = 1;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            extra = 2;
            if (lead == 0xe0)
                low = 0xa0;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            extra = 3;
            if (lead == 0xf0)
                low = 0x90;
            else if (lead == 0xf4)
                high = 0x8f;
        }
        else
            return false; // a continuation byte, an overlong two-byte lead, or beyond U+10FFFF
        if (size - i <= extra)
            return false;
        if (bytes[i + 1] < low || bytes[i + 1] > high)
            return false;
        for (size_t k = 2; k <= extra; ++k)
            if ((bytes[i + k] & 0xc0) != 0x80)
                return false;
        i += extra + 1;
    }
    return true;
}

// True when no [ or { outside strings lies deeper than the limit. Strings open with
// either quote, as JUCE's reader takes both. The text must have passed
// isShortestFormUtf8.
inline bool jsonNestsWithin (std::string_view text, int limit = maxTextNesting)
{
    int depth = 0;
    char quote = 0;
    bool escaped = false;
    for (const char c : text)
    {
        if (quote != 0)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == quote)
                quote = 0;
        }
        else if (c == '"' || c == '\'')
            quote = c;
        else if (c == '[' || c == '{')
        {
            if (++depth > limit)
                return false;
        }
        else if ((c == ']' || c == '}') && depth > 0)
            --depth;
    }
    return true;
}

// True when no element lies deeper than the limit (the text must have passed
// isShortestFormUtf8). Comments, CDATA sections,
// processing instructions and declarations are skipped; quoted attribute values may
// hold '>'. Any other '<' counts as an element, so odd text errs towards refusal.
inline bool xmlNestsWithin (std::string_view text, int limit = maxTextNesting)
{
    const auto skipPast = [&text] (size_t from, std::string_view end) {
        const auto at = text.find (end, from);
        return at == std::string_view::npos ? text.size() : at + end.size();
    };
    int depth = 0;
    size_t i = 0;
    while ((i = text.find ('<', i)) != std::string_view::npos)
    {
        const auto rest = text.substr (i);
        if (rest.substr (0, 4) == "<!--")
            i = skipPast (i + 4, "-->");
        else if (rest.substr (0, 9) == "<![CDATA[")
            i = skipPast (i + 9, "]]>");
        else if (rest.substr (0, 2) == "<?")
            i = skipPast (i + 2, "?>");
        else if (rest.substr (0, 2) == "<!")
        {
            // A declaration, possibly with bracketed parts holding more of them.
            int open = 1;
            for (++i; i < text.size() && open > 0; ++i)
                open += text[i] == '<' ? 1 : text[i] == '>' ? -1 : 0;
        }
        else if (rest.substr (0, 2) == "</")
        {
            if (depth > 0)
                --depth;
            i = skipPast (i + 2, ">");
        }
        else
        {
            char quote = 0;
            char last = 0;
            for (++i; i < text.size(); ++i)
            {
                const char c = text[i];
                if (quote != 0)
                {
                    if (c == quote)
                        quote = 0;
                }
                else if (c == '"' || c == '\'')
                    quote = c;
                else if (c == '>')
                    break;
                else if (c == '<')
                    break; // a broken tag: let the next element count
                if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
                    last = c;
            }
            if (! (i < text.size() && text[i] == '>' && last == '/'))
            {
                if (++depth > limit)
                    return false;
            }
            if (i < text.size() && text[i] == '>')
                ++i;
        }
    }
    return true;
}

// True when the text has no processing instruction but an XML declaration at its start.
// JUCE's reader never finishes an element in which one is followed by text: it skips the
// instruction as if it were space, sees the text, steps back to where the space began to
// read the text from there, meets the instruction's '<' and starts again. A state of ours
// has only the declaration its writer puts first.
inline bool xmlHasOnlyALeadingDeclaration (std::string_view text)
{
    size_t start = text.find_first_not_of (" \t\r\n");
    if (start == std::string_view::npos)
        return true;
    if (text.substr (start, 5) == "<?xml")
    {
        const auto end = text.find ("?>", start + 5);
        if (end == std::string_view::npos)
            return false;
        start = end + 2;
    }
    return text.find ("<?", start) == std::string_view::npos;
}

// JUCE's JSON reader gathers the digits of a number before its '.' or exponent in a
// 64-bit integer and, through its double reader, the digits of an exponent in an int,
// with no check for overflow (undefined behaviour). These many always fit.
constexpr int maxJsonIntegerDigits = 18;
constexpr int maxExponentDigits = 9; // leading zeros aside

struct NumberProblem
{
    size_t offset = 0; // of the first byte of the part found
    const char* what = "";
};

// The first number outside strings in a JSON text that JUCE's reader could not take
// safely, or nothing. Every run of digits outside strings counts as a number, wherever
// it stands (anything else is a syntax error, refused anyway), and a '-' must be
// followed directly by a digit: JUCE's reader skips spaces after it and takes whatever
// character comes next as the first digit. Strings open with either quote. The text
// must have passed isShortestFormUtf8.
inline std::optional<NumberProblem> findUnsafeJsonNumber (std::string_view text)
{
    const auto isDigit = [] (char c) { return c >= '0' && c <= '9'; };
    const size_t size = text.size();
    char quote = 0;
    bool escaped = false;
    size_t i = 0;
    while (i < size)
    {
        const char c = text[i];
        if (quote != 0)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == quote)
                quote = 0;
            ++i;
            continue;
        }
        if (c == '"' || c == '\'')
        {
            quote = c;
            ++i;
            continue;
        }
        if (c == '-')
        {
            if (i + 1 >= size || ! isDigit (text[i + 1]))
                return NumberProblem { i, "a minus sign without a digit right after it" };
            ++i;
            continue;
        }
        if (! isDigit (c))
        {
            ++i;
            continue;
        }

        const size_t integerStart = i;
        while (i < size && isDigit (text[i]))
            ++i;
        if (i - integerStart > (size_t) maxJsonIntegerDigits)
            return NumberProblem { integerStart, "a number with more than 18 digits before its decimal point" };
        if (i < size && text[i] == '.')
            for (++i; i < size && isDigit (text[i]); ++i)
            {
            }
        if (i < size && (text[i] == 'e' || text[i] == 'E'))
        {
            const size_t exponentStart = i;
            ++i;
            if (i < size && (text[i] == '+' || text[i] == '-'))
                ++i;
            while (i < size && text[i] == '0')
                ++i;
            const size_t digitsStart = i;
            while (i < size && isDigit (text[i]))
                ++i;
            if (i - digitsStart > (size_t) maxExponentDigits)
                return NumberProblem { exponentStart, "an exponent with more than 9 digits" };
        }
    }
    return std::nullopt;
}

// True when JUCE's number reader (String::getDoubleValue, and var's conversion of a
// string to a number) reads the text without overflow: it is at most 64 bytes long,
// and no 'e' or 'E' in it is followed, after an optional sign and leading zeros, by
// more than maxExponentDigits digits. Longer texts are no number this program wrote.
inline bool readsAsNumberSafely (std::string_view text)
{
    if (text.size() > 64)
        return false;
    const auto isDigit = [] (char c) { return c >= '0' && c <= '9'; };
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != 'e' && text[i] != 'E')
            continue;
        size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-'))
            ++j;
        while (j < text.size() && text[j] == '0')
            ++j;
        size_t digits = 0;
        while (j + digits < text.size() && isDigit (text[j + digits]))
            ++digits;
        if (digits > (size_t) maxExponentDigits)
            return false;
    }
    return true;
}
} // namespace vantoli
