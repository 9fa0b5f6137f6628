/*
 * Checks how webui::findResource answers a request path: the query part is dropped, and the path
 * then maps to a page file compiled into the binary or, under /img/, to artwork found through an
 * ImageFileLookup callback. Expected page contents are read from the page folder on disk, so these
 * tests need the build to point VANTOLI_UI_DIR at that folder, and they need page-files.txt there
 * to list the compiled files in order. Page files get their type from webui::mimeTypeFor by name.
 * Artwork is answered only when its content looks like an image. ImageCache::fileForKey is tested
 * on its own for keeping keys inside its folder.
 */
#include <algorithm>
#include <gtest/gtest.h>

#include "ImageCache.h"
#include "WebResources.h"

using namespace vantoli;

namespace
{
// Reads a resource's bytes as UTF-8 so they can be compared with files loaded as text.
juce::String textOf (const webui::Resource& r)
{
    return juce::String::fromUTF8 (reinterpret_cast<const char*> (r.data.data()), (int) r.data.size());
}

// The page sources on disk, in the folder the build defines as VANTOLI_UI_DIR; every expected page
// content comes from here.
juce::File pageFolder() { return juce::File (VANTOLI_UI_DIR); }
} // namespace

TEST (MimeType, FirstMatchingSuffixRegardlessOfCase)
{
    const std::pair<const char*, const char*> cases[] = {
        { "index.html", "text/html;charset=UTF-8" },
        { "INDEX.HTML", "text/html;charset=UTF-8" },
        { "plugin.css", "text/css;charset=UTF-8" },
        { "plugin.js", "text/javascript;charset=UTF-8" },
        { "data.json", "application/json;charset=UTF-8" },
        { "mark.svg", "image/svg+xml" },
        { "a.png", "image/png" },
        { "a.JPG", "image/jpeg" },
        { "a.jpeg", "image/jpeg" },
        { "font.woff2", "font/woff2" },
        { "plugin.js.map", "application/octet-stream" },
        { "noextension", "application/octet-stream" },
        { "", "application/octet-stream" },
    };
    for (const auto& [name, type] : cases)
        EXPECT_EQ (webui::mimeTypeFor (name), type) << name;
}

TEST (WebResources, PageFilesAreServedByExactNameOnly)
{
    struct Case
    {
        const char* path;
        const char* file; // nullptr: nothing is answered
        const char* type;
    };
    // Only exact, case-sensitive names at the root are served. The query is ignored, "/" means
    // index.html, and files kept under js/ on disk are still served at the root. A differently
    // cased name, a folder in the path, a ".." step, a trailing slash or a name that is not a page
    // file yields nothing.
    const Case cases[] = {
        { "/", "index.html", "text/html;charset=UTF-8" },
        { "/?token=abc", "index.html", "text/html;charset=UTF-8" },
        { "/index.html", "index.html", "text/html;charset=UTF-8" },
        { "/plugin.js?v=0123456789ab", "js/plugin.js", "text/javascript;charset=UTF-8" },
        { "/plugin.css?v=0123456789ab", "plugin.css", "text/css;charset=UTF-8" },
        { "/chain-ops.js", "js/chain-ops.js", "text/javascript;charset=UTF-8" },
        { "/tone-view.js", "js/tone-view.js", "text/javascript;charset=UTF-8" },
        { "/Plugin.js", nullptr, nullptr },
        { "/js/plugin.js", nullptr, nullptr },
        { "/ui/index.html", nullptr, nullptr },
        { "/bridge.js", nullptr, nullptr },
        { "/missing.js", nullptr, nullptr },
        { "/../index.html", nullptr, nullptr },
        { "/index.html/", nullptr, nullptr },
    };
    for (const auto& c : cases)
    {
        // An empty lookup means there is no artwork source, so only page files can answer.
        const auto resource = webui::findResource (c.path, {});
        if (c.file == nullptr)
        {
            EXPECT_FALSE (resource.has_value()) << c.path;
            continue;
        }
        ASSERT_TRUE (resource.has_value()) << c.path;
        EXPECT_EQ (resource->mimeType, c.type) << c.path;
        // index.html as compiled in, less the version the build put on its references.
        EXPECT_EQ (textOf (*resource).replace ("?v=" + webui::pageVersion(), ""), pageFolder().getChildFile (c.file).loadFileAsString()) << c.path;
    }
}

// Checks page-files.txt against the compiled-in list. Each non-comment line is a path relative to
// the page folder. The compiled names must be the last segments of those paths, in the same order,
// with no extra entries.
TEST (WebResources, EveryListedPageFileIsCompiledIn)
{
    juce::StringArray listed;
    listed.addLines (pageFolder().getChildFile ("page-files.txt").loadFileAsString());
    listed.removeEmptyStrings();
    int files = 0;
    for (const auto& entry : listed)
    {
        // Lines starting with "#" are comments in the list and are not counted.
        if (entry.startsWith ("#"))
            continue;
        const auto name = entry.fromLastOccurrenceOf ("/", false, false);
        // Asserted first so that the index on the next line stays inside pageFileNames().
        ASSERT_LT (files, (int) webui::pageFileNames().size());
        EXPECT_EQ (webui::pageFileNames()[(size_t) files++], name);
        EXPECT_FALSE (webui::embeddedFile (name).empty()) << name;
        // index.html is left out of the byte comparison because its compiled copy carries version
        // suffixes; the next test compares it.
        if (name != "index.html")
        {
            EXPECT_EQ (std::string (webui::embeddedFile (name)), pageFolder().getChildFile (entry).loadFileAsString().toStdString()) << name;
        }
    }
    EXPECT_EQ (files, (int) webui::pageFileNames().size());
}

// The version is twelve lowercase hex digits. Every "?v=" in the compiled index.html must follow a
// quoted page-file name and be followed by exactly the version and a closing quote.
TEST (WebResources, EveryReferenceOfTheServedPageCarriesTheOneVersion)
{
    const auto version = webui::pageVersion();
    EXPECT_EQ (version.length(), 12);
    EXPECT_TRUE (version.containsOnly ("0123456789abcdef")) << version;
    // The compiled-in index.html is the page's own with "?v=VERSION" after every file
    // it refers to, and each of those is a page file.
    const auto source = pageFolder().getChildFile ("index.html").loadFileAsString();
    const auto bytes = webui::embeddedFile ("index.html");
    const auto html = juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
    EXPECT_EQ (html.replace ("?v=" + version, ""), source);
    int references = 0;
    // Walks from one "?v=" to the next. For src="plugin.js?v=0123456789ab", the name is the text
    // between the last double quote and the marker, plugin.js, and the remainder must start with
    // 0123456789ab".
    for (auto rest = html; rest.contains ("?v=");)
    {
        const auto before = rest.upToFirstOccurrenceOf ("?v=", false, false);
        const auto name = before.fromLastOccurrenceOf ("\"", false, false);
        EXPECT_TRUE (std::find (webui::pageFileNames().begin(), webui::pageFileNames().end(), name) != webui::pageFileNames().end()) << name;
        rest = rest.fromFirstOccurrenceOf ("?v=", false, false);
        EXPECT_TRUE (rest.startsWith (version + "\"")) << name;
        ++references;
    }
    // There are as many references as there are page files other than index.html itself.
    EXPECT_EQ (references, (int) webui::pageFileNames().size() - 1);
}

// Fills a folder with a PNG and a JPEG file, an HTML text named .png, a directory named .png and a
// file just outside the folder. Only the first two may be served, and they are flagged isArtwork.
TEST (WebResources, ArtworkComesFromTheImageCacheAndUnsafeKeysAnswerNothing)
{
    // TemporaryFile is used only for a unique path; that path is made a directory here and deleted
    // by hand at the end.
    juce::TemporaryFile folderName;
    const auto folder = folderName.getFile();
    ASSERT_TRUE (folder.createDirectory());
    ImageCache cache (folder);
    // Lengths are given explicitly: 8 leading bytes plus 9 text bytes make 17, and 3 plus 10 make
    // 13.
    const std::string pngBytes ("\x89PNG\r\n\x1a\npng bytes", 17), jpegBytes ("\xff\xd8\xffjpeg bytes", 13);
    folder.getChildFile ("cover.png").replaceWithData (pngBytes.data(), pngBytes.size());
    folder.getChildFile ("photo.jpg").replaceWithData (jpegBytes.data(), jpegBytes.size());
    folder.getChildFile ("page.png").replaceWithText ("<html><script>alert(1)</script>");
    folder.getChildFile ("folder.png").createDirectory();
    folder.getParentDirectory().getChildFile ("outside.png").replaceWithText ("secret");
    // The key after "/img/" goes through the cache, which resolves it to a file only inside its
    // own folder.
    const webui::ImageFileLookup lookup = [&cache] (const juce::String& key) { return cache.fileForKey (key); };

    // The "?t=" query is ignored for artwork as it is for page files.
    const auto png = webui::findResource ("/img/cover.png?t=123", lookup);
    ASSERT_TRUE (png.has_value());
    EXPECT_EQ (png->mimeType, "image/png");
    EXPECT_EQ (std::string (reinterpret_cast<const char*> (png->data.data()), png->data.size()), pngBytes);
    EXPECT_TRUE (png->isArtwork);
    const auto jpg = webui::findResource ("/img/photo.jpg", lookup);
    ASSERT_TRUE (jpg.has_value());
    EXPECT_EQ (jpg->mimeType, "image/jpeg");

    // Each of these yields nothing: an empty key, a missing file, a directory, content that is not
    // an image, ".." or either kind of slash, a nested path, and a differently cased prefix.
    for (const char* path : { "/img/", "/img/missing.png", "/img/folder.png", "/img/page.png", "/img/../outside.png", "/img/..",
                              "/img/a/cover.png", "/img/..\\outside.png", "/img/x\\cover.png", "/IMG/cover.png" })
        EXPECT_FALSE (webui::findResource (path, lookup).has_value()) << path;
    EXPECT_FALSE (webui::findResource ("/img/cover.png", {}).has_value()) << "no cache, no artwork";
    folder.deleteRecursively();
}

// A type is given only for a complete leading signature; anything else, including one byte short,
// a leading space, SVG and HTML, gets an empty string. WEBP also needs its tag at bytes 8 to 11
// after RIFF.
TEST (WebResources, ImageTypeComesFromTheFirstBytesOnly)
{
    const std::pair<std::string, const char*> cases[] = {
        { std::string ("\x89PNG\r\n\x1a\n", 8), "image/png" },
        { std::string ("\x89PNG\r\n\x1a", 7), "" },
        { "\xff\xd8\xff", "image/jpeg" },
        { "\xff\xd8", "" },
        { "GIF87a", "image/gif" },
        { "GIF89a", "image/gif" },
        { "GIF90a", "" },
        { std::string ("RIFF\0\0\0\0WEBP", 12), "image/webp" },
        { std::string ("RIFF\0\0\0\0WAVE", 12), "" },
        { "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>", "" },
        { "<!doctype html><script></script>", "" },
        { " \x89PNG\r\n\x1a\n", "" },
        { "", "" },
    };
    for (const auto& [bytes, type] : cases)
        EXPECT_EQ (webui::imageTypeOf (bytes.data(), bytes.size()), type) << bytes;
}

// A plain name with an image suffix maps to the child file, and the folder is created on each
// call. Keys that are empty, contain a slash, a backslash or "..", or are only a suffix with no
// dot give juce::File().
TEST (ImageCache, FileForKeyStaysInItsFolder)
{
    juce::TemporaryFile folderName;
    ImageCache cache (folderName.getFile());
    EXPECT_EQ (cache.fileForKey ("abc.png"), folderName.getFile().getChildFile ("abc.png"));
    EXPECT_TRUE (folderName.getFile().isDirectory()) << "created on each call";
    for (const char* key : { "", "a/b.png", "a\\b.png", "..", "x..y.png", "../up.png", "PNG", "jpg" })
        EXPECT_EQ (cache.fileForKey (key), juce::File()) << key;
    folderName.getFile().deleteRecursively();
}
