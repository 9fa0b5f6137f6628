#pragma once

#include <juce_core/juce_core.h>

namespace vantoli
{
// Makes sure the folder exists for its owner only (rwx------), creating it and any
// missing folders above it that way. An existing folder must belong to this user (and
// so must a link to it) and must not be shared (sticky); any group or other access it
// has is taken away. False, with the reason in `error`, otherwise: nothing should then
// be written into it.
bool ensurePrivateFolder (const juce::File& folder, juce::String& error);

// Replaces the file with the bytes in one step. A new file, the file's name followed by
// ".tmp" in the same folder, is created readable and writable by its owner only (never
// through a link, never reusing a file that is there), written, flushed to disk and
// renamed over the file; then the folder is flushed too. The file is never missing and
// never readable by anyone else while this runs. False, with the reason in `error`, when
// a step fails; the old file is then left as it was. Replacements of any file in this
// process take turns.
bool replaceOwnerOnlyFile (const juce::File& file, const void* bytes, size_t size, juce::String& error);
} // namespace vantoli
