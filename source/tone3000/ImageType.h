#pragma once

#include <juce_core/juce_core.h>

namespace vantoli
{
// What kind of picture some bytes are, by their first bytes (their magic numbers) alone,
// whatever name or declared type they came with: "png", "jpg", "gif" or "webp"; empty
// for anything else, markup and scripts included.
juce::String imageExtensionOf (const void* data, size_t size);

// The same for the start of a file; empty when it cannot be read.
juce::String imageExtensionOf (const juce::File& file);

// The extensions the first function gives, and "jpeg" beside "jpg".
bool isImageExtension (const juce::String& extension);

// As many bytes as the longest signature needs.
constexpr size_t imageSignatureBytes = 12;
} // namespace vantoli
