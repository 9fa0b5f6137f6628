#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <juce_core/juce_core.h>

namespace vantoli::webui
{
// The content type of a file name, by the first suffix that matches regardless of case.
juce::String mimeTypeFor (const juce::String& name);

// What the web view gets for one request: the bytes and their content type. Artwork
// comes from files downloaded from the catalogue, so whoever serves it keeps it from
// acting as a document of the page's own origin.
struct Resource
{
    std::vector<std::byte> data;
    juce::String mimeType;
    bool isArtwork = false;
    juce::String name; // the page file's name, or the artwork's key
};

// The image type the first bytes show: "image/png", "image/jpeg", "image/gif" or
// "image/webp"; empty for anything else, whatever the file is called.
juce::String imageTypeOf (const void* data, size_t size);

// Artwork files larger than this are not served.
constexpr size_t maxArtworkBytes = 16 << 20;

// The cached artwork file of a key, or an empty file object for a key that is unsafe.
using ImageFileLookup = std::function<juce::File (const juce::String& key)>;

// The page's files, by the bare names the page asks for, as ui/page-files.txt lists them.
const std::vector<juce::String>& pageFileNames();

// The "?v=" value every reference in the compiled-in index.html carries: made from the
// page files' contents when the plug-in is built.
juce::String pageVersion();

// The bytes of a file compiled into the plug-in (a page file, or the bridge script of
// the loopback transport); empty when there is none of that name.
std::string_view embeddedFile (const juce::String& name);

// Answers a request of the page. The path begins with "/"; a "?" query is ignored.
// "img/KEY" answers the cached artwork of KEY when its bytes are one of the image types
// above (typed by those bytes, not by the key); otherwise one of the page files by its
// exact name ("index.html" for the root). Anything else answers nothing.
std::optional<Resource> findResource (const juce::String& path, const ImageFileLookup& imageFileForKey);
} // namespace vantoli::webui
