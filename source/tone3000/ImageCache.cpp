#include "ImageCache.h"

#include "AppFolders.h"

namespace vantoli
{
ImageCache::ImageCache() : ImageCache (appDataFolder().getChildFile ("ImageCache")) {}

ImageCache::ImageCache (juce::File folderToUse) : folder (std::move (folderToUse)) {}

bool ImageCache::isSafeKey (const juce::String& key)
{
    return key.isNotEmpty() && ! key.containsChar ('/') && ! key.containsChar ('\\') && ! key.contains ("..");
}

juce::File ImageCache::fileForKey (const juce::String& key) const
{
    if (! isSafeKey (key))
        return {};
    (void) folder.createDirectory();
    return folder.getChildFile (key);
}
} // namespace vantoli
