#pragma once

#include <array>

#include <juce_core/juce_core.h>

#include "SlotValues.h"

namespace vantoli
{
// The file of each slot named by a chain description: the text of "path" of each of the
// first eight objects in its "slots" array; empty for anything else. A text that is not
// a JSON object with a "slots" array, or that nests deeper than maxTextNesting
// (TextNesting.h), describes eight empty slots.
// The chain description as a value, or void when it cannot be read (readBoundedJson).
juce::var parseChainText (const juce::String& chainJson);

std::array<juce::String, numSlots> slotPaths (const juce::String& chainJson);
} // namespace vantoli
