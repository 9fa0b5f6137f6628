#pragma once

#include <limits>
#include <string_view>

#include <juce_core/juce_core.h>

#include "TextChecks.h"

namespace vantoli
{
// Bytes from outside (a file, an answer, a header, a request's path) as a JUCE string, up
// to the first NUL and without a leading byte-order mark; empty unless they are
// shortest-form UTF-8. JUCE converts without checking, and its strings then step past the
// end of a character cut short.
inline juce::String textFromUtf8 (std::string_view bytes)
{
    bytes = bytes.substr (0, bytes.find ('\0'));
    if (bytes.substr (0, 3) == "\xef\xbb\xbf")
        bytes.remove_prefix (3);
    if (bytes.size() > (size_t) std::numeric_limits<int>::max() || ! isShortestFormUtf8 (bytes))
        return {};
    return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
}

inline juce::String textFromUtf8 (const juce::MemoryBlock& bytes)
{
    return textFromUtf8 (std::string_view (static_cast<const char*> (bytes.getData()), bytes.getSize()));
}
} // namespace vantoli
