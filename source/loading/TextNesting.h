// Linear checks of how deeply a JSON or XML text nests, for texts from outside (chain
// descriptions, saved states) that JUCE's readers would otherwise take apart by
// recursion, one stack frame per level. Neither check parses anything else: a text
// that passes may still be malformed.
#pragma once

#include <string_view>

namespace vantoli
{
// A chain description nests three levels (the object, "slots", a slot) and a saved
// state two (the root and its parameters); 64 leaves room for anything later
// versions add and stays far below the depth at which the readers threaten a stack.
constexpr int maxTextNesting = 64;

// True when no [ or { outside strings lies deeper than the limit.
inline bool jsonNestsWithin (std::string_view text, int limit = maxTextNesting)
{
    int depth = 0;
    bool inString = false, escaped = false;
    for (const char c : text)
    {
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
            inString = true;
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

// True when no element lies deeper than the limit. Comments, CDATA sections,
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
} // namespace vantoli
