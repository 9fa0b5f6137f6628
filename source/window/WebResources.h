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

// What the web view gets for one request: the bytes and their content type.
struct Resource
{
    std::vector<std::byte> data;
    juce::String mimeType;
};

// The cached artwork file of a key, or an empty file object for a key that is unsafe.
using ImageFileLookup = std::function<juce::File (const juce::String& key)>;

// The page's eight files, by the names the page asks for.
const std::vector<juce::String>& pageFileNames();

// The bytes of a file compiled into the plug-in (a page file, or the bridge script of
// the loopback transport); empty when there is none of that name.
std::string_view embeddedFile (const juce::String& name);

// Answers a request of the page. The path begins with "/"; a "?" query is ignored.
// "img/KEY" answers the cached artwork of KEY; otherwise one of the page files by its
// exact name ("index.html" for the root). Anything else answers nothing.
std::optional<Resource> findResource (const juce::String& path, const ImageFileLookup& imageFileForKey);
} // namespace vantoli::webui
