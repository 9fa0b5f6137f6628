#pragma once

#include <optional>

#include <juce_core/juce_core.h>

namespace vantoli
{
// The bytes of a regular file (after following links) of at most maxBytes, read through
// one descriptor opened without waiting and checked on that descriptor. Nothing when the
// file is missing, is anything else (a folder, a pipe, a device), is larger, or cannot
// be read: a store reads that as no file at all.
std::optional<juce::MemoryBlock> readRegularFile (const juce::File& file, juce::int64 maxBytes);
} // namespace vantoli
