#pragma once

#include <juce_core/juce_core.h>

namespace vantoli::test
{
// A fresh folder under the system's temporary folder, deleted with everything in it.
struct TempFolder
{
    TempFolder() { (void) path.createDirectory(); }
    ~TempFolder() { (void) path.deleteRecursively(); }
    TempFolder (const TempFolder&) = delete;
    TempFolder& operator= (const TempFolder&) = delete;

    juce::File operator/ (const char* name) const { return path.getChildFile (name); }

    const juce::File path = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getNonexistentChildFile ("vantoli-test", {}, false);
};
} // namespace vantoli::test
