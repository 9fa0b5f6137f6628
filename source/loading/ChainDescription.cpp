#include "ChainDescription.h"

#include "TextNesting.h"

namespace vantoli
{
std::array<juce::String, numSlots> slotPaths (const juce::String& chainJson)
{
    std::array<juce::String, numSlots> paths;
    // JUCE's reader recurses once per level: a text nested too deeply is unreadable.
    if (! jsonNestsWithin (std::string_view (chainJson.toRawUTF8(), chainJson.getNumBytesAsUTF8())))
        return paths;
    juce::var parsed;
    if (juce::JSON::parse (chainJson, parsed).failed() || ! parsed.isObject())
        return paths;
    const auto* slots = parsed.getProperty ("slots", {}).getArray();
    if (slots == nullptr)
        return paths;
    for (int i = 0; i < juce::jmin (numSlots, slots->size()); ++i)
    {
        const auto& entry = slots->getReference (i);
        if (entry.isObject() && ! entry.isArray())
        {
            const auto path = entry.getProperty ("path", {});
            if (! path.isVoid() && ! path.isUndefined())
                paths[(size_t) i] = path.toString();
        }
    }
    return paths;
}
} // namespace vantoli
