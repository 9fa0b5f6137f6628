#pragma once

#include <initializer_list>
#include <utility>

#include <juce_core/juce_core.h>

namespace vantoli
{
// A JSON-like object value from key-value pairs, in the order given.
inline juce::var makeObject (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [key, value] : properties)
        o->setProperty (key, value);
    return juce::var (o);
}

// A JSON-like array value of the texts, in order.
inline juce::var makeArray (const juce::StringArray& strings)
{
    juce::Array<juce::var> list;
    for (const auto& s : strings)
        list.add (s);
    return list;
}
} // namespace vantoli
