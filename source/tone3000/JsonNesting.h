#pragma once

#include <juce_core/juce_core.h>

// Checks of JSON text read back from disk for what JUCE's reader cannot take safely: it
// follows nesting one stack frame per level, and gathers the digits of a number in
// integers without a check for overflow. Both run over the characters as the reader
// decodes them, so malformed UTF-8 cannot hide a bracket or a digit. Neither parses
// anything else: a text that passes may still be malformed.
namespace vantoli::json
{
// True when no [ or { outside strings lies deeper than maxDepth.
bool nestsWithin (const juce::String& text, int maxDepth);

// True when every number outside strings fits JUCE's reader: at most 18 digits before a
// decimal point, at most 9 significant exponent digits, and a minus sign followed
// directly by a digit.
bool numbersFit (const juce::String& text);
} // namespace vantoli::json
