#pragma once

#include <array>

#include <juce_core/juce_core.h>

#include "SlotValues.h"

namespace vantoli
{
// What a chain description names: the text of "path" of each of the first eight objects
// in its "slots" array; empty for anything else.
struct ChainDescription
{
    std::array<juce::String, numSlots> paths;
    // Why the text describes no chain, for the user; empty when it was read, and for an
    // empty text.
    juce::String error;
};

// A text that is not a JSON object describes eight empty slots and says why. So does one
// that JUCE's JSON reader cannot take safely, which is refused before it reads anything:
// text that is not UTF-8, nesting deeper than maxTextNesting, or a number with more
// digits than its integers hold (readBoundedJsonExplained).
ChainDescription readChainDescription (const juce::String& chainJson);

// The chain description as a value, or void when it cannot be read (readBoundedJson).
juce::var parseChainText (const juce::String& chainJson);

// The paths of readChainDescription.
std::array<juce::String, numSlots> slotPaths (const juce::String& chainJson);
} // namespace vantoli
