#pragma once

#include <juce_core/juce_core.h>

namespace vantoli::json
{
// Parses JSON text from the service or from our own files. Text nested deeper than
// `maxDepth` arrays and objects, or with a number JUCE's reader would overflow, is
// refused before the parser sees it. Void when the text is empty, refused or does not
// parse.
juce::var parseBounded (const juce::String& text, int maxDepth = 32);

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

juce::var toArray (const juce::StringArray& strings);
} // namespace vantoli::json
