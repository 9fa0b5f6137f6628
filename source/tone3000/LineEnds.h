#pragma once

#include <string>

#include <juce_core/juce_core.h>

namespace vantoli
{
// The text with every line ending (LF, CR or CR LF) written as CR LF, in one pass
// (juce::String::replace takes time quadratic in the number of matches).
inline juce::String withCrLfLineEnds (const juce::String& text)
{
    const auto* bytes = text.toRawUTF8();
    const auto size = text.getNumBytesAsUTF8();
    std::string result;
    result.reserve (size + size / 16);
    for (size_t i = 0; i < size; ++i)
    {
        if (bytes[i] == '\r' || bytes[i] == '\n')
        {
            if (bytes[i] == '\r' && i + 1 < size && bytes[i + 1] == '\n')
                ++i;
            result += "\r\n";
        }
        else
            result += bytes[i];
    }
    return juce::String::fromUTF8 (result.data(), (int) result.size());
}
} // namespace vantoli
