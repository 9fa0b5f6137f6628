#include "ChainDescription.h"

#include "BoundedJson.h"

namespace vantoli
{
juce::var parseChainText (const juce::String& chainJson)
{
    return readBoundedJson (chainJson).value_or (juce::var());
}

std::array<juce::String, numSlots> slotPaths (const juce::String& chainJson)
{
    std::array<juce::String, numSlots> paths;
    const auto parsed = parseChainText (chainJson);
    if (! parsed.isObject())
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
