#pragma once

#include <optional>
#include <string_view>

#include <juce_core/juce_core.h>

namespace vantoli
{
// Parses JSON text that comes from outside (a chain description, a message of the page)
// with JUCE's reader, after checking its bytes for what that reader cannot take safely
// (TextChecks.h): text that is not UTF-8, nesting deeper than maxTextNesting, numbers
// that overflow its integers. Nothing when the text is refused or malformed.
std::optional<juce::var> readBoundedJson (std::string_view utf8);
} // namespace vantoli
