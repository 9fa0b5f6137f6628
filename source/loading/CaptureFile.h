#pragma once

#include <exception>
#include <memory>

#include <juce_core/juce_core.h>
#include <nlohmann/json_fwd.hpp>

#include "NamModel.h"

namespace vantoli
{
// Reading .nam files into NamModel objects.

// Loads a .nam file off the audio thread. On failure returns null and a message for the
// user in error; never throws.
std::unique_ptr<NamModel> loadCapture (const juce::File& file, juce::String& error);

// The text of a metadata field, or empty when it is missing, not a string, or one of the
// placeholders exporters write for "no value".
juce::String metadataString (const nlohmann::json& metadata, const char* key);

// "file name: what()" for an exception thrown while loading a file, or the unknown-error text.
juce::String loadErrorText (const juce::File& file, std::exception_ptr thrown);

// Switches the engine to its fast tanh, once per process.
void enableNamFastMath();

// The message shown when captures cannot run on this processor.
extern const char* const noAvx2Message;
} // namespace vantoli
