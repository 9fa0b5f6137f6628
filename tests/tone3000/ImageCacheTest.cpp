#include <gtest/gtest.h>

#include "ClientFixture.h"
#include "HttpFixtures.h"
#include "ImageCache.h"
#include "ImageType.h"
#include "TempFolder.h"

namespace vantoli
{
TEST (ImageCacheTest, KeyIsTheStartOfTheSha256AndTheExtension)
{
    // SHA-256 of "abc" (FIPS 180-4, appendix B.1) begins ba7816bf8f01cfea414140de.
    EXPECT_EQ (ImageCache::keyFor ("abc"), "ba7816bf8f01cfea414140de.abc"); // no dot: the whole text
    // The digest is of the UTF-8 bytes.
    EXPECT_EQ (ImageCache::keyFor (juce::String::fromUTF8 ("https://cdn.example.com/\xc3\xbc/a.png")),
               "7a7616b4d7e048a3aa652f95.png");
    EXPECT_EQ (ImageCache::keyFor (""), "");
}

TEST (ImageCacheTest, ExtensionIsShortLettersAndDigitsOrJpg)
{
    struct Case { const char* url; const char* extension; };
    const Case cases[] = {
        { "https://cdn.example.com/art/a.png", "png" },
        { "https://cdn.example.com/art/a.jpeg", "jpeg" },
        { "https://cdn.example.com/art/a.PNG", "png" },
        { "https://cdn.example.com/art/a.tiff2", "jpg" },
        { "https://cdn.example.com/art/abc", "jpg" },
        { "https://cdn.example.com/art/a.webp?w=200&f=x.gif", "webp" },
        { "https://cdn.example.com/art/a.", "jpg" },
        { "https://cdn.example.com/art/a.p-g", "jpg" },
    };
    test::TempFolder folder;
    const ImageCache cache (folder.get());
    for (const auto& c : cases)
    {
        const auto key = ImageCache::keyFor (c.url);
        EXPECT_EQ (key.fromFirstOccurrenceOf (".", false, false), c.extension) << c.url;
        const auto hash = key.upToFirstOccurrenceOf (".", false, false);
        EXPECT_EQ (hash.length(), 24) << c.url;
        EXPECT_TRUE (hash.containsOnly ("0123456789abcdef")) << c.url;
        EXPECT_EQ (cache.fileForKey (key).getParentDirectory(), folder.get()) << c.url;
    }
}

TEST (ImageCacheTest, SameUrlSameKeyAndAnotherQueryAnotherHash)
{
    const auto url = juce::String ("https://cdn.example.com/art/cover.png?size=small");
    const auto key = ImageCache::keyFor (url);
    EXPECT_EQ (ImageCache::keyFor (url), key);

    const auto other = ImageCache::keyFor ("https://cdn.example.com/art/cover.png?size=large");
    EXPECT_NE (other.substring (0, 24), key.substring (0, 24));
    EXPECT_EQ (other.substring (24), ".png");
    EXPECT_EQ (key.substring (24), ".png");
}
} // namespace vantoli

namespace vantoli
{
namespace
{
// An image cache in a fresh folder fetching from the stand-in's /images/ route, whose
// answers the `images` setting chooses.
struct ArtworkFetch : ::testing::Test
{
    test::StandIn service;
    test::TempFolder folder;
    ImageCache cache { folder.get() };
    http::Channel channel;

    void SetUp() override
    {
        ASSERT_TRUE (service.started()) << service.failure();
        channel = test::channelFor (service.origin(), http::Limits::forArtwork());
    }

    juce::StringArray filesInCache() const
    {
        juce::StringArray names;
        for (const auto& file : folder.get().findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            names.add (file.getFileName());
        names.sort (false);
        return names;
    }
};
} // namespace

TEST_F (ArtworkFetch, OnlyPicturesAreKeptAndTheirOwnBytesNameTheirType)
{
    // Kind served (with the type a server would give it), address, extension kept.
    struct Case { const char* kind; const char* name; const char* kept; };
    const Case cases[] = {
        { "png", "cover.html", "png" },
        { "jpeg", "cover.png", "jpg" },
        { "jpeg", "cover.jpeg", "jpg" },
        { "gif", "cover", "gif" },
        { "webp", "cover.svg", "webp" },
        { "png", "cover.js?v=1", "png" },
        { "html", "cover.html", nullptr },
        { "html-as-png", "cover.png", nullptr },
        { "svg", "cover.svg", nullptr },
        { "js", "cover.js", nullptr },
        { "js", "cover.jpg", nullptr },
    };
    for (const auto& c : cases)
    {
        const auto url = service.origin() + "/images/" + c.name;
        SCOPED_TRACE (juce::String (c.kind) + " at " + url);
        ASSERT_TRUE (service.control (test::settings ("images", c.kind)));
        const auto key = ImageCache::keyFor (url);
        const auto stem = key.upToLastOccurrenceOf (".", false, false);

        juce::String error;
        const auto fetched = cache.fetch (url, channel, &error);
        if (c.kept != nullptr)
        {
            EXPECT_EQ (fetched, key) << error;
            const auto file = cache.fileForKey (key);
            EXPECT_EQ (file, folder.file (stem + "." + c.kept));
            EXPECT_EQ (imageExtensionOf (file), c.kept);
            EXPECT_EQ (filesInCache(), juce::StringArray { file.getFileName() }) << "no partial or provisional file";
            EXPECT_EQ (cache.fetch (url, channel), key) << "found in the cache the next time";
        }
        else
        {
            EXPECT_EQ (fetched, "");
            EXPECT_EQ (error, "The artwork at 127.0.0.1 is not a PNG, JPEG, GIF or WebP image");
            EXPECT_EQ (filesInCache(), juce::StringArray()) << "nothing kept";
            EXPECT_FALSE (cache.fileForKey (key).exists());
        }
        folder.get().deleteRecursively();
        folder.get().createDirectory();
    }
}

TEST_F (ArtworkFetch, AnEarlierFileThatIsNoPictureIsReplaced)
{
    const auto url = service.origin() + "/images/cover.png";
    const auto key = ImageCache::keyFor (url);
    const auto stem = key.upToLastOccurrenceOf (".", false, false);
    // What an earlier version could leave: markup under the key's own name, and more of it
    // under the names of the other types.
    const auto stale = folder.file (key);
    ASSERT_TRUE (stale.replaceWithText ("<script>alert(1)</script>"));
    ASSERT_TRUE (folder.file (stem + ".gif").replaceWithText ("<script>alert(2)</script>"));

    ASSERT_TRUE (service.control (test::settings ("images", "jpeg")));
    juce::String error;
    EXPECT_EQ (cache.fetch (url, channel, &error), key) << error;
    EXPECT_EQ (cache.fileForKey (key), folder.file (stem + ".jpg"));
    EXPECT_EQ (filesInCache(), juce::StringArray { stem + ".jpg" });
}

TEST_F (ArtworkFetch, ArtworkPastItsCapIsNotKept)
{
    channel.limits.maxBytes = 32; // the stand-in's PNG has 70 bytes
    juce::String error;
    EXPECT_EQ (cache.fetch (service.origin() + "/images/cover.png", channel, &error), "");
    EXPECT_EQ (error, "The download from 127.0.0.1 is larger than 32 bytes");
    EXPECT_EQ (filesInCache(), juce::StringArray());
}

TEST (ImageCacheFiles, OnlyPicturesAreEverNamedForAKey)
{
    test::TempFolder folder;
    const ImageCache cache (folder.get());
    folder.file ("aaaa.html").replaceWithText ("<script></script>");
    folder.file ("bbbb.webp").replaceWithText ("webp");
    folder.file ("cccc.js").replaceWithText ("alert(1)");

    EXPECT_EQ (cache.fileForKey ("aaaa.html"), juce::File()) << "a key of another type names no file";
    EXPECT_EQ (cache.fileForKey ("cccc.js"), juce::File());
    EXPECT_EQ (cache.fileForKey ("cccc.svg"), juce::File());
    EXPECT_EQ (cache.fileForKey ("bbbb.png"), folder.file ("bbbb.webp")) << "the stored picture, whatever the key says";
    EXPECT_EQ (cache.fileForKey ("bbbb.html"), folder.file ("bbbb.webp"));
    EXPECT_EQ (cache.fileForKey ("dddd.jpeg"), folder.file ("dddd.jpeg")) << "not cached yet";
    // JUCE would take these for home folders, outside the cache.
    EXPECT_EQ (cache.fileForKey ("~.png"), juce::File());
    EXPECT_EQ (cache.fileForKey ("~root.png"), juce::File());
}

TEST (ImageTypeTest, TypesComeFromTheFirstBytesOnly)
{
    struct Case { std::string bytes; const char* type; };
    const Case cases[] = {
        { std::string ("\x89PNG\r\n\x1a\n", 8) + "rest", "png" },
        { std::string ("\x89PNG\r\n\x1a", 7), "" },
        { "\xff\xd8\xff\xe0", "jpg" },
        { "\xff\xd8", "" },
        { "GIF87a", "gif" },
        { "GIF89a...", "gif" },
        { "GIF88a", "" },
        { std::string ("RIFF\x1a\0\0\0WEBPVP8L", 16), "webp" },
        { std::string ("RIFF\x1a\0\0\0WAVEfmt ", 16), "" },
        { "RIFF", "" },
        { "<svg xmlns=\"http://www.w3.org/2000/svg\">", "" },
        { "<!doctype html>", "" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (imageExtensionOf (c.bytes.data(), c.bytes.size()), c.type) << c.bytes;
    EXPECT_EQ (imageExtensionOf (nullptr, 8), "");
}
} // namespace vantoli
