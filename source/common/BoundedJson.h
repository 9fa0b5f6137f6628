#pragma once

#include <optional>
#include <string_view>

#include <juce_core/juce_core.h>

#include "TextChecks.h"

namespace vantoli
{
// JSON text that comes from outside (a chain description, a message of the page, an
// answer of the service, a file of ours read back), parsed with JUCE's reader after its
// bytes are checked for what that reader cannot take safely (TextChecks.h): text that is
// not UTF-8, nesting deeper than `maxDepth` arrays and objects, numbers that overflow its
// integers. The text ends at its first NUL, as JUCE's strings do.
// The depth allowed when no other is given to parseBounded: our own files read back (the
// description beside a capture, the token file) need two or three levels.
constexpr int maxStoredJsonNesting = 32;

struct BoundedJsonReading
{
    // Nothing when the text was refused or is malformed; void for an empty text.
    std::optional<juce::var> value;
    // Why there is no value, as the end of a sentence for the user: "it is not UTF-8 text."
    juce::String refusal;
};

BoundedJsonReading readBoundedJsonExplained (std::string_view utf8, int maxDepth = maxTextNesting);

// The value of readBoundedJsonExplained alone.
std::optional<juce::var> readBoundedJson (std::string_view utf8, int maxDepth = maxTextNesting);

namespace json
{
    // The same for text already in a string; void when the text is empty, refused or does
    // not parse.
    juce::var parseBounded (const juce::String& text, int maxDepth = maxStoredJsonNesting);
} // namespace json
} // namespace vantoli
