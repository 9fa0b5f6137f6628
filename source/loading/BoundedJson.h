#pragma once

#include <optional>

#include <juce_core/juce_core.h>

namespace vantoli
{
// Parses JSON text that comes from outside (a chain description, a message of the page)
// with JUCE's reader, after checking what that reader cannot survive: nesting deeper
// than maxTextNesting (TextNesting.h). Nothing when the text is refused or malformed.
std::optional<juce::var> readBoundedJson (const juce::String& text);
} // namespace vantoli
