#include "ImageCache.h"

#include <juce_cryptography/juce_cryptography.h>

#include "AppFolders.h"
#include "ImageType.h"
#include "OwnerOnly.h"

namespace vantoli
{
ImageCache::ImageCache() : ImageCache (appDataFolder().getChildFile ("ImageCache")) {}

ImageCache::ImageCache (juce::File folderToUse) : folder (std::move (folderToUse)) {}

bool ImageCache::isSafeKey (const juce::String& key)
{
    // JUCE reads a name that starts with "~" as a home folder, not as a child of the cache.
    return key.isNotEmpty() && ! key.containsChar ('/') && ! key.containsChar ('\\') && ! key.contains ("..")
           && ! key.startsWithChar ('~');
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
    juce::String error;
    if (! isSafeKey (key) || ! ensurePrivateFolder (folder, error))
        return {};
    const auto stem = stemOf (key);
    for (const auto* extension : storedExtensions)
        if (const auto stored = folder.getChildFile (stem + "." + extension); stored.existsAsFile())
            return stored;
    // Nothing cached yet: the name the key itself gives, when it names a picture at all.
    // (A key with no dot has no extension: "PNG" alone names no picture.)
    const auto extension = key.containsChar ('.') ? key.fromLastOccurrenceOf (".", false, false).toLowerCase() : juce::String();
    return isImageExtension (extension) ? folder.getChildFile (key) : juce::File();
}

juce::String ImageCache::stemOf (const juce::String& key)
{
    return key.containsChar ('.') ? key.upToLastOccurrenceOf (".", false, false) : key;
}
} // namespace vantoli
