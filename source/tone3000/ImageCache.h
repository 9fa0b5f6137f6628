#pragma once

#include <juce_core/juce_core.h>

namespace vantoli
{
// Catalogue artwork kept on disk, one file per key, in one folder. A key is a single
// file name; anything that could name another folder yields no file.
class ImageCache
{
public:
    // The folder "ImageCache" in the application-data folder "Vantoli".
    ImageCache();
    explicit ImageCache (juce::File folder);

    // The file of a key (the folder is created on each call), or an empty file object
    // when the key is empty or holds "/", a backslash or "..".
    juce::File fileForKey (const juce::String& key) const;

    static bool isSafeKey (const juce::String& key);

private:
    juce::File folder;
};
} // namespace vantoli
