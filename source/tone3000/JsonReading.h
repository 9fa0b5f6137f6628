#pragma once

#include <juce_core/juce_core.h>

namespace vantoli::json
{
// Readers of values parsed from the service's answers and our own files (parseBounded,
// BoundedJson.h): what is missing or of another type reads as empty.
// The property's text (a number gives its decimal text); empty when the value is not an
// object or the property is missing, null or undefined.
juce::String stringProperty (const juce::var& value, const juce::Identifier& name);

// The property as an integer; 0 when missing or not a number.
int intProperty (const juce::var& value, const juce::Identifier& name);
juce::int64 int64Property (const juce::var& value, const juce::Identifier& name);

// The string elements of an array property, other elements skipped.
juce::StringArray stringArrayProperty (const juce::var& value, const juce::Identifier& name);

// The non-empty "name" texts of the elements of an array property, in order.
juce::StringArray namedArrayProperty (const juce::var& value, const juce::Identifier& name);
} // namespace vantoli::json
