/*
 * Reads a chain description into up to numSlots slot paths. Text that is blank gives empty paths
 * and no error. Text that the bounded reader refuses, or that is not a JSON object, gives empty
 * paths with a refusal message. A missing or non-array "slots" gives empty paths without an error,
 * and parseChainText and slotPaths reuse the same readers.
 */
#include "ChainDescription.h"

#include "BoundedJson.h"

namespace vantoli
{
namespace
{
juce::String refusal (const juce::String& why) { return "The chain description was not read: " + why; }
} // namespace

ChainDescription readChainDescription (const juce::String& chainJson)
{
    ChainDescription chain;
    // Read as bytes until the text is known to be UTF-8: JUCE's string functions (trim
    // included) step past the end of a broken one.
    const std::string_view text (chainJson.toRawUTF8(), chainJson.getNumBytesAsUTF8());
    // Only spaces, tabs, CR and LF count as blank here.
    if (text.find_first_not_of (" \t\r\n") == std::string_view::npos)
        return chain;

    const auto reading = readBoundedJsonExplained (text);
    if (! reading.value.has_value())
    {
        chain.error = refusal (reading.refusal);
        return chain;
    }
    const auto& parsed = *reading.value;
    // Arrays are excluded separately, so only a true JSON object is accepted.
    if (! parsed.isObject() || parsed.isArray())
    {
        chain.error = refusal ("it is not a JSON object.");
        return chain;
    }
    const auto* slots = parsed.getProperty ("slots", {}).getArray();
    if (slots == nullptr)
        return chain;
    // Entries beyond numSlots are ignored, and shorter arrays leave the remaining slots empty.
    for (int i = 0; i < juce::jmin (numSlots, slots->size()); ++i)
    {
        const auto& entry = slots->getReference (i);
        if (entry.isObject() && ! entry.isArray())
        {
            const auto path = entry.getProperty ("path", {});
            // A missing path leaves the slot empty. Other values go through toString, so a number
            // 5 becomes "5".
            if (! path.isVoid() && ! path.isUndefined())
                chain.paths[(size_t) i] = path.toString();
        }
    }
    return chain;
}

juce::var parseChainText (const juce::String& chainJson)
{
    // Any refused or malformed text gives a void var.
    return readBoundedJson (std::string_view (chainJson.toRawUTF8(), chainJson.getNumBytesAsUTF8())).value_or (juce::var());
}

std::array<juce::String, numSlots> slotPaths (const juce::String& chainJson) { return readChainDescription (chainJson).paths; }
} // namespace vantoli
