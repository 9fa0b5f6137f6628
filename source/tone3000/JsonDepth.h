#pragma once

#include <juce_core/juce_core.h>

namespace vantoli
{
// How deep arrays and objects may nest in an answer before it is refused unparsed.
constexpr int maxJsonNesting = 64;

// True when no more than `maxDepth` arrays and objects are open at once anywhere in
// `text` (brackets inside strings do not count). Cheap enough to run before every parse,
// so that a hostile answer cannot drive the recursive parser arbitrarily deep.
bool jsonNestingWithin (const juce::String& text, int maxDepth);

// `text` parsed as JSON; void when it is empty, does not parse or nests too deeply.
juce::var parseBoundedJson (const juce::String& text);
} // namespace vantoli
