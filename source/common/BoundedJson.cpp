#include "BoundedJson.h"

#include "TextChecks.h"

namespace vantoli
{
std::optional<juce::var> readBoundedJson (std::string_view utf8)
{
    utf8 = utf8.substr (0, utf8.find ('\0')); // where JUCE's strings end
    if (! isShortestFormUtf8 (utf8) || ! jsonNestsWithin (utf8) || findUnsafeJsonNumber (utf8).has_value())
        return std::nullopt;
    juce::var parsed;
    if (juce::JSON::parse (juce::String::fromUTF8 (utf8.data(), (int) utf8.size()), parsed).failed())
        return std::nullopt;
    return parsed;
}
} // namespace vantoli
