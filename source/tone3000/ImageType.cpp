/*
 * Recognises PNG, JPEG, GIF and WebP data by fixed signatures at its start. The file overload
 * reads at most imageSignatureBytes and hands what it got to the buffer overload.
 */
#include "ImageType.h"

#include <cstring>

namespace vantoli
{
namespace
{
// The size check comes before memcmp, so input shorter than offset plus length never matches and
// is never read past.
bool startsWith (const unsigned char* bytes, size_t size, const char* signature, size_t length, size_t offset = 0)
{
    return size >= offset + length && std::memcmp (bytes + offset, signature, length) == 0;
}
} // namespace

juce::String imageExtensionOf (const void* data, size_t size)
{
    if (data == nullptr)
        return {};
    const auto* bytes = static_cast<const unsigned char*> (data);
    if (startsWith (bytes, size, "\x89PNG\r\n\x1a\n", 8))
        return "png";
    if (startsWith (bytes, size, "\xff\xd8\xff", 3))
        return "jpg";
    if (startsWith (bytes, size, "GIF87a", 6) || startsWith (bytes, size, "GIF89a", 6))
        return "gif";
    // WebP needs two matches, one at offset 0 and one at offset 8, so it takes all 12 bytes.
    if (startsWith (bytes, size, "RIFF", 4) && startsWith (bytes, size, "WEBP", 4, 8))
        return "webp";
    return {};
}

juce::String imageExtensionOf (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return {};
    char start[imageSignatureBytes] {};
    const auto got = in.read (start, (int) sizeof (start));
    return got > 0 ? imageExtensionOf (start, (size_t) got) : juce::String();
}

bool isImageExtension (const juce::String& extension)
{
    return extension == "png" || extension == "jpg" || extension == "jpeg" || extension == "gif" || extension == "webp";
}
} // namespace vantoli
