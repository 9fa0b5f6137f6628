/*
 * Builds a JUCE var tree of the current parameter values for the page. It holds the global bypass
 * and output, plus an array with one object for each of the numSlots slots. Values are looked up
 * through the same id functions the layout is built from.
 */
#include "ParameterSnapshot.h"

#include "Parameters.h"

namespace vantoli
{
namespace
{
float valueOf (const juce::AudioProcessorValueTreeState& parameters, const juce::String& id)
{
    const auto* value = parameters.getRawParameterValue (id);
    // An unknown id reads as 0, so it shows up as false or 0 instead of failing.
    return value != nullptr ? value->load() : 0.0f;
}
} // namespace

juce::var makeParameterSnapshot (const juce::AudioProcessorValueTreeState& parameters)
{
    const auto number = [&] (const juce::String& id) { return juce::var ((double) valueOf (parameters, id)); };
    // A switch's stored value is 0 or 1; anything above the midpoint counts as on.
    const auto flag = [&] (const juce::String& id) { return juce::var (valueOf (parameters, id) > 0.5f); };
    // A choice's stored value is its index as a float, and the cast truncates it: 2.0 gives 2.
    const auto index = [&] (const juce::String& id) { return juce::var ((int) valueOf (parameters, id)); };

    juce::Array<juce::var> slots;
    for (int i = 0; i < numSlots; ++i)
    {
        // The var wrapping it takes over its lifetime by reference count.
        auto* slot = new juce::DynamicObject();
        slot->setProperty ("bypass", flag (slotBypassId (i)));
        slot->setProperty ("input", number (slotInputId (i)));
        slot->setProperty ("trim", number (slotTrimId (i)));
        slot->setProperty ("link", flag (slotLinkId (i)));
        slot->setProperty ("quality", number (slotQualityId (i)));
        slot->setProperty ("bands", index (slotBandsId (i)));
        slot->setProperty ("xlow", number (slotLowHzId (i)));
        slot->setProperty ("xhigh", number (slotHighHzId (i)));
        slot->setProperty ("slope", index (slotSlopeId (i)));
        slot->setProperty ("autogain", flag (slotAutoGainId (i)));
        slots.add (juce::var (slot));
    }
    auto* snapshot = new juce::DynamicObject();
    snapshot->setProperty ("bypass", flag (globalBypassId));
    snapshot->setProperty ("output", number (globalOutputId));
    snapshot->setProperty ("slots", slots);
    return juce::var (snapshot);
}
} // namespace vantoli
