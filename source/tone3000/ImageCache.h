#pragma once

#include <mutex>
#include <set>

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

    // The cache key of an artwork URL: the first 24 hexadecimal digits of the SHA-256 of
    // its UTF-8 bytes, "." and the URL's extension in lower case ("jpg" when it has none,
    // or one longer than 4 characters or with anything but letters and digits). Empty
    // for an empty URL. The same URL always gives the same key.
    static juce::String keyFor (const juce::String& url);

    // Brings one artwork address into the cache (blocking; worker threads only) and gives
    // its key once the file is there; empty when the address gives no key, another
    // thread is fetching the same key, or the download failed.
    juce::String fetch (const juce::String& url);

private:
    juce::File folder;
    std::mutex lock; // guards inFlight only; downloads run outside it
    std::set<juce::String> inFlight;
};
} // namespace vantoli
