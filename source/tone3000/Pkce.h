#pragma once

#include <cstddef>

#include <juce_core/juce_core.h>

namespace vantoli::pkce
{
// Base64 (RFC 4648 alphabet) with "+" → "-", "/" → "_" and no "=" padding.
juce::String base64Url (const void* data, size_t length);

// base64Url of the SHA-256 digest of the text's UTF-8 bytes: the S256 code challenge.
juce::String challengeFor (const juce::String& verifier);

// base64Url of `byteCount` bytes from the system's secure random source; empty when the
// source cannot deliver them all.
juce::String randomToken (size_t byteCount);
} // namespace vantoli::pkce
