#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <juce_core/juce_core.h>

namespace vantoli
{
// Bytes from the system's secure random source (/dev/urandom on Linux and macOS), for
// secrets: the page server's token, the sign-in verifier and state. Empty when the
// source cannot be read; never a weaker fallback.
std::vector<std::uint8_t> secureRandomBytes (size_t count);

// The same as lowercase hexadecimal text, two digits a byte; empty on failure.
juce::String secureRandomHex (size_t byteCount);
} // namespace vantoli
