#include "ImageCache.h"

#include <juce_cryptography/juce_cryptography.h>

#include "AppFolders.h"

namespace vantoli
{
ImageCache::ImageCache() : ImageCache (appDataFolder().getChildFile ("ImageCache")) {}

ImageCache::ImageCache (juce::File folderToUse) : folder (std::move (folderToUse)) {}

bool ImageCache::isSafeKey (const juce::String& key)
{
    return key.isNotEmpty() && ! key.containsChar ('/') && ! key.containsChar ('\\') && ! key.contains ("..");
}

juce::String ImageCache::keyFor (const juce::String& url)
{
    if (url.isEmpty())
        return {};
    const auto utf8 = url.toUTF8();
    const auto hash = juce::SHA256 (utf8.getAddress(), utf8.sizeInBytes() - 1).toHexString().substring (0, 24);
    auto extension = url.upToFirstOccurrenceOf ("?", false, false).fromLastOccurrenceOf (".", false, false).toLowerCase();
    if (extension.isEmpty() || extension.length() > 4 || ! extension.containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789"))
        extension = "jpg";
    return hash + "." + extension;
}

juce::File ImageCache::fileForKey (const juce::String& key) const
{
    if (! isSafeKey (key))
        return {};
    (void) folder.createDirectory();
    return folder.getChildFile (key);
}
} // namespace vantoli
