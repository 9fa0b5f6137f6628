#pragma once

#include <mutex>
#include <set>

#include <juce_core/juce_core.h>

#include "Http.h"

namespace vantoli
{
// Catalogue artwork kept on disk, one file per key, in one folder. A key is a single
// file name; anything that could name another folder yields no file. Only pictures are
// kept: a PNG, JPEG, GIF or WebP file, named by the key's stem and the extension its
// own first bytes call for, whatever the address or the server said.
class ImageCache
{
public:
    // The folder "ImageCache" in the application-data folder "Vantoli".
    ImageCache();
    explicit ImageCache (juce::File folder);

    // The file of a key (the folder is made sure of on each call: see
    // ensurePrivateFolder), or an empty file object when the key is empty or holds "/",
    // a backslash or "..", or when the folder is not private to this user.
    // Otherwise: the key's cached picture, whatever its type, when there is one; else the
    // file the key names when its extension is a picture's, and else no file.
    juce::File fileForKey (const juce::String& key) const;

    // Not empty, with no "/", backslash or "..", and not starting with "~".
    static bool isSafeKey (const juce::String& key);

    // The cache key of an artwork URL: the first 24 hexadecimal digits of the SHA-256 of
    // its UTF-8 bytes, "." and the URL's extension in lower case ("jpg" when it has none,
    // or one longer than 4 characters or with anything but letters and digits). Empty
    // for an empty URL. The same URL always gives the same key.
    static juce::String keyFor (const juce::String& url);

    // Brings one artwork address into the cache through `channel` (blocking; worker
    // threads only) and gives its key once the picture is there; empty when the address
    // gives no key, another thread is fetching the same key, the download failed or did
    // not bring a picture (`error`, when given, then says why).
    juce::String fetch (const juce::String& url, const http::Channel& channel, juce::String* error = nullptr);

    // What a cached picture may be stored as.
    static constexpr const char* storedExtensions[] = { "png", "jpg", "gif", "webp" };

private:
    // The key without its extension.
    static juce::String stemOf (const juce::String& key);

    juce::File folder;
    std::mutex lock; // guards inFlight only; downloads run outside it
    std::set<juce::String> inFlight;
};
} // namespace vantoli
