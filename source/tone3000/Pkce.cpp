/*
 * Builds the PKCE pieces: random tokens and the S256 challenge. Both go through base64Url, so a
 * verifier and its challenge share one URL-safe alphabet with no padding.
 */
#include "Pkce.h"

#include <juce_cryptography/juce_cryptography.h>

#include "SecureRandom.h"

namespace vantoli::pkce
{
juce::String base64Url (const void* data, size_t length)
{
    return juce::Base64::toBase64 (data, length)
        .replaceCharacter ('+', '-')
        .replaceCharacter ('/', '_')
        .removeCharacters ("=");
}

juce::String challengeFor (const juce::String& verifier)
{
    const auto utf8 = verifier.toUTF8();
    // sizeInBytes counts the terminating zero, so minus one hashes only the text's own bytes.
    const auto digest = juce::SHA256 (utf8.getAddress(), utf8.sizeInBytes() - 1).getRawData();
    return base64Url (digest.getData(), digest.getSize());
}

juce::String randomToken (size_t byteCount)
{
    const auto bytes = secureRandomBytes (byteCount);
    // A short read from the random source gives an empty token, and so does a request for zero
    // bytes; callers treat empty as failure.
    if (bytes.size() != byteCount || byteCount == 0)
        return {};
    return base64Url (bytes.data(), bytes.size());
}
} // namespace vantoli::pkce
