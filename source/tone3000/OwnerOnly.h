#pragma once

#include <juce_core/juce_core.h>

namespace vantoli
{
// Makes a file (rw) or folder (rwx) accessible to its owner only. False when the system
// refused; a no-op where the file system has no such permissions.
bool restrictToOwner (const juce::File& fileOrFolder);
} // namespace vantoli
