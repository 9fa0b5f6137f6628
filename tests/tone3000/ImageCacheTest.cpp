#include <gtest/gtest.h>

#include "ImageCache.h"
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
