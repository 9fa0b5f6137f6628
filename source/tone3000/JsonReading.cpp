/*
 * Typed readers over parsed JSON values that never fail: a wrong type or a missing property gives
 * an empty string, 0 or an empty list.
 */
#include "JsonReading.h"


namespace vantoli::json
{
juce::String stringProperty (const juce::var& value, const juce::Identifier& name)
{
    if (! value.isObject())
        return {};
    const auto& property = value[name];
    // Objects and arrays are refused rather than turned into text. Any other value, numbers and
    // booleans included, goes through var's toString.
    if (property.isVoid() || property.isUndefined() || property.isObject() || property.isArray())
        return {};
    return property.toString();
}

int intProperty (const juce::var& value, const juce::Identifier& name)
{
    // Clamps the 64-bit reading to int range: 3000000000 gives 2147483647.
    return (int) juce::jlimit<juce::int64> (std::numeric_limits<int>::min(), std::numeric_limits<int>::max(),
                                            int64Property (value, name));
}

juce::int64 int64Property (const juce::var& value, const juce::Identifier& name)
{
    if (! value.isObject())
        return 0;
    const auto& property = value[name];
    // Booleans read as numbers. A string such as "12" is not converted and gives 0.
    if (property.isInt() || property.isInt64() || property.isBool())
        return (juce::int64) property;
    if (property.isDouble())
    {
        const auto d = (double) property;
        if (! std::isfinite (d))
            return 0;
        // Doubles are clamped to ±9e18, inside int64's range, before the cast, which truncates
        // toward zero: 2.9 gives 2.
        return (juce::int64) juce::jlimit (-9.0e18, 9.0e18, d);
    }
    return 0;
}

juce::StringArray stringArrayProperty (const juce::var& value, const juce::Identifier& name)
{
    juce::StringArray result;
    if (const auto* list = value[name].getArray())
        for (const auto& element : *list)
            if (element.isString())
                result.add (element.toString());
    return result;
}

juce::StringArray namedArrayProperty (const juce::var& value, const juce::Identifier& name)
{
    juce::StringArray result;
    if (const auto* list = value[name].getArray())
        for (const auto& element : *list)
            if (auto text = stringProperty (element, "name"); text.isNotEmpty())
                result.add (text);
    return result;
}
} // namespace vantoli::json
