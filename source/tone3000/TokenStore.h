#pragma once

#include "AuthTokens.h"

namespace vantoli
{
// The token file "auth.dat": one line of JSON, readable by its owner only, replaced
// through a ".tmp" sibling so a crash never leaves half a file.
class TokenStore
{
public:
    static constexpr const char* appFolder = "Vantoli";

    // "auth.dat" in the application-data folder "Vantoli".
    TokenStore();
    explicit TokenStore (juce::File file);

    const juce::File& getFile() const noexcept { return file; }

    // Tokens from the file; empty tokens when it is missing, empty, oversized or not a
    // JSON object.
    AuthTokens load() const;
    // Replaces the file in one step, readable by its owner only at every moment, in a
    // folder only its owner can use (see OwnerOnly.h). A failure only says why: the
    // tokens stay valid in memory.
    juce::Result save (const AuthTokens& tokens) const;
    void remove() const;

    // The file's text for these tokens, keys in their fixed order.
    static juce::String toText (const AuthTokens& tokens);

private:
    juce::File file;
};
} // namespace vantoli
