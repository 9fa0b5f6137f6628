#include "BoundedJson.h"

#include "TextNesting.h"

namespace vantoli
{
std::optional<juce::var> readBoundedJson (const juce::String& text)
{
    // JUCE's reader recurses once per level: a text nested too deeply is unreadable.
    if (! jsonNestsWithin (std::string_view (text.toRawUTF8(), text.getNumBytesAsUTF8())))
        return std::nullopt;
    juce::var parsed;
    if (juce::JSON::parse (text, parsed).failed())
        return std::nullopt;
    return parsed;
}
} // namespace vantoli
