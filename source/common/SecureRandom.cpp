/*
 * Reads secret bytes from /dev/urandom and formats them as hex; any failure yields an empty
 * result.
 */
#include "SecureRandom.h"

#include <cstdio>

namespace vantoli
{
std::vector<std::uint8_t> secureRandomBytes (size_t count)
{
    std::vector<std::uint8_t> bytes (count);
    std::FILE* source = std::fopen ("/dev/urandom", "rb");
    if (source == nullptr)
        return {};
    const auto read = std::fread (bytes.data(), 1, count, source);
    std::fclose (source);
    // A short read gives nothing rather than partly filled bytes.
    if (read != count)
        return {};
    return bytes;
}

juce::String secureRandomHex (size_t byteCount)
{
    const auto bytes = secureRandomBytes (byteCount);
    // A zero count also gives empty text.
    if (bytes.size() != byteCount || byteCount == 0)
        return {};
    return juce::String::toHexString (bytes.data(), (int) bytes.size(), 0);
}
} // namespace vantoli
