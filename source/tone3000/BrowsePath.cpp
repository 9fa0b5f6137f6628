#include "BrowsePath.h"

#include <cctype>

namespace vantoli::catalogue
{
namespace
{
bool isAsciiAlphanumeric (juce::juce_wchar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// One list name: letters, digits, '-' and '_'; no dots, so no dot segments.
bool isListName (const juce::String& name)
{
    if (name.isEmpty() || name.length() > 64)
        return false;
    for (auto c : name)
        if (! (isAsciiAlphanumeric (c) || c == '-' || c == '_'))
            return false;
    return true;
}

// What encodeURIComponent leaves as it is, the '%' of a well-formed escape, and the
// '=' and '&' that join the pairs.
bool isQuery (const juce::String& query)
{
    const auto text = query.toStdString();
    for (size_t i = 0; i < text.size(); ++i)
    {
        const auto c = static_cast<unsigned char> (text[i]);
        if (c == '%')
        {
            if (i + 2 >= text.size() || ! std::isxdigit (static_cast<unsigned char> (text[i + 1]))
                || ! std::isxdigit (static_cast<unsigned char> (text[i + 2])))
                return false;
            i += 2;
            continue;
        }
        if (! (isAsciiAlphanumeric (c) || juce::String ("-_.!~*'()=&").containsChar (c)))
            return false;
    }
    return true;
}
} // namespace

bool isBrowsePath (const juce::String& path)
{
    if (path.length() > maxBrowsePathLength)
        return false;
    const auto queryStart = path.indexOfChar ('?');
    const auto route = queryStart < 0 ? path : path.substring (0, queryStart);
    if (queryStart >= 0 && ! isQuery (path.substring (queryStart + 1)))
        return false;
    if (! route.startsWith ("/tones/"))
        return false;
    return isListName (route.fromFirstOccurrenceOf ("/tones/", false, false));
}
} // namespace vantoli::catalogue
