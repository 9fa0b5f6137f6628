/*
 * Answers the web page's requests with bytes compiled into the plug-in or with cached artwork
 * files. findResource splits on the path: a request under "img/" goes to artwork, which asks the
 * caller's lookup for a file, bounds its size, reads it whole and types it by its leading bytes
 * through imageTypeOf. Any other name must be in pageFileNames before embeddedFile is searched,
 * and mimeTypeFor types it by suffix. Both branches copy the bytes into the Resource, so it owns
 * them.
 */
#include "WebResources.h"

#include "ImageType.h"
#include "PageFileList.h"
#include "VantoliPageData.h"

namespace vantoli::webui
{
juce::String mimeTypeFor (const juce::String& name)
{
    // Suffixes are tried in table order and the first match wins, ignoring case: "app.JS" matches
    // ".js". A name that matches none falls through to the generic binary type.
    static const std::pair<const char*, const char*> types[] = {
        { ".html", "text/html;charset=UTF-8" },
        { ".css", "text/css;charset=UTF-8" },
        { ".js", "text/javascript;charset=UTF-8" },
        { ".json", "application/json;charset=UTF-8" },
        { ".svg", "image/svg+xml" },
        { ".png", "image/png" },
        { ".jpg", "image/jpeg" },
        { ".jpeg", "image/jpeg" },
        { ".woff2", "font/woff2" },
    };
    for (const auto& [suffix, type] : types)
        if (name.endsWithIgnoreCase (suffix))
            return type;
    return "application/octet-stream";
}

const std::vector<juce::String>& pageFileNames()
{
    // Built once, on the first call, from the generated list. Every later call returns the same
    // vector.
    static const std::vector<juce::String> names (std::begin (generated::pageFileNames), std::end (generated::pageFileNames));
    return names;
}

juce::String pageVersion() { return generated::pageVersion; }

std::string_view embeddedFile (const juce::String& name)
{
    // A linear search by the original file name. A null pointer or a zero size gives an empty
    // view, which findResource treats as no file.
    for (int i = 0; i < VantoliPageData::namedResourceListSize; ++i)
    {
        if (name != VantoliPageData::originalFilenames[i])
            continue;
        int size = 0;
        const char* data = VantoliPageData::getNamedResource (VantoliPageData::namedResourceList[i], size);
        return data != nullptr && size > 0 ? std::string_view (data, (size_t) size) : std::string_view();
    }
    return {};
}

juce::String imageTypeOf (const void* data, size_t size)
{
    const auto extension = imageExtensionOf (data, size);
    // "jpg" must become "image/jpeg", and any other extension becomes "image/" plus it: "png"
    // gives "image/png". An empty extension gives an empty type, which artwork refuses.
    return extension == "jpg" ? juce::String ("image/jpeg") : extension.isEmpty() ? juce::String() : "image/" + extension;
}

namespace
{
std::vector<std::byte> copyOf (const void* data, size_t size)
{
    const auto* bytes = static_cast<const std::byte*> (data);
    // The copy makes the Resource independent of the buffer it was read from.
    return { bytes, bytes + size };
}

std::optional<Resource> artwork (const juce::String& key, const ImageFileLookup& imageFileForKey)
{
    if (imageFileForKey == nullptr)
        return std::nullopt;
    const auto file = imageFileForKey (key);
    // An empty File is how the lookup refuses an unsafe key. The size is checked before reading,
    // so a file over maxArtworkBytes (16 << 20, that is 16,777,216 bytes) is never loaded.
    if (file == juce::File() || ! file.existsAsFile() || file.getSize() > (juce::int64) maxArtworkBytes)
        return std::nullopt;
    juce::MemoryBlock bytes;
    // Comparing the bytes read with the file's size rejects a short read, for example of a file
    // that changed in between.
    if (! file.loadFileAsData (bytes) || (juce::int64) bytes.getSize() != file.getSize())
        return std::nullopt;
    const auto type = imageTypeOf (bytes.getData(), bytes.getSize());
    if (type.isEmpty())
        return std::nullopt;
    return Resource { copyOf (bytes.getData(), bytes.getSize()), type, true, key };
}
} // namespace

std::optional<Resource> findResource (const juce::String& path, const ImageFileLookup& imageFileForKey)
{
    // "/img/abc?x=1" leaves "img/abc", and "/" leaves "", which becomes index.html below.
    const auto rest = path.fromFirstOccurrenceOf ("/", false, false).upToFirstOccurrenceOf ("?", false, false);
    if (rest.startsWith ("img/"))
        return artwork (rest.substring (4), imageFileForKey);

    const auto name = rest.isEmpty() ? juce::String ("index.html") : rest;
    const auto& names = pageFileNames();
    // Only listed names are served, even when embeddedFile would find other names.
    if (std::find (names.begin(), names.end(), name) == names.end())
        return std::nullopt;
    const auto bytes = embeddedFile (name);
    if (bytes.empty())
        return std::nullopt;
    return Resource { copyOf (bytes.data(), bytes.size()), mimeTypeFor (name), false, name };
}
} // namespace vantoli::webui
