#pragma once

#include <string>

#include <juce_core/juce_core.h>

namespace vantoli
{
// A value as JSON text that every JSON.parse reads, on one line: control characters are
// written as \uXXXX escapes (JUCE's own writer writes U+0007 as "\a", which JSON lacks),
// numbers that are not finite as null, and anything nested deeper than `maxDepth` as null.
std::string toPageJson (const juce::var& value);

constexpr int pageJsonMaxDepth = 64;
} // namespace vantoli
