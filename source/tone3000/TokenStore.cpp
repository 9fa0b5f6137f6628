/*
 * Keeps the user's tokens as JSON in one file. load reads the file with a size cap and a bounded
 * parse and returns empty tokens on any failure. save writes toText's output after making the
 * parent folder private and replaces the file owner-only. The key names toText writes are the ones
 * load reads.
 */
#include "TokenStore.h"

#include "AppFolders.h"
#include "BoundedJson.h"
#include "JsonReading.h"
#include "OwnerOnly.h"
#include "RegularFileRead.h"
#include "Utf8Text.h"

namespace vantoli
{
namespace
{
// A token file is a few hundred bytes; anything far larger is not ours.
constexpr juce::int64 maxFileBytes = 64 * 1024;
} // namespace

TokenStore::TokenStore() : TokenStore (appDataFolder().getChildFile ("auth.dat")) {}

TokenStore::TokenStore (juce::File f) : file (std::move (f)) {}

juce::String TokenStore::toText (const AuthTokens& tokens)
{
    // The var built from this object holds it by reference count and frees it.
    auto* object = new juce::DynamicObject();
    object->setProperty ("access_token", tokens.accessToken);
    object->setProperty ("refresh_token", tokens.refreshToken);
    object->setProperty ("scope", tokens.scope);
    object->setProperty ("expires_at_ms", tokens.expiresAtMs);
    // true asks for the one-line form.
    return juce::JSON::toString (juce::var (object), true);
}

AuthTokens TokenStore::load() const
{
    const auto bytes = readRegularFile (file, maxFileBytes);
    // Missing, oversized, unreadable and zero-byte files all give empty tokens, which means signed
    // out.
    if (! bytes.has_value() || bytes->isEmpty())
        return {};
    const auto value = json::parseBounded (textFromUtf8 (*bytes));
    if (! value.isObject())
        return {};
    AuthTokens tokens;
    tokens.accessToken = json::stringProperty (value, "access_token");
    tokens.refreshToken = json::stringProperty (value, "refresh_token");
    tokens.scope = json::stringProperty (value, "scope");
    tokens.expiresAtMs = json::int64Property (value, "expires_at_ms");
    return tokens;
}

juce::Result TokenStore::save (const AuthTokens& tokens) const
{
    juce::String error;
    // Nothing is written when the parent folder cannot be made private; the error says why.
    if (! ensurePrivateFolder (file.getParentDirectory(), error))
        return juce::Result::fail (error);
    const auto text = toText (tokens);
    // getNumBytesAsUTF8 leaves out the terminator, so exactly the text is written.
    if (! replaceOwnerOnlyFile (file, text.toRawUTF8(), text.getNumBytesAsUTF8(), error))
        return juce::Result::fail (error);
    return juce::Result::ok();
}

void TokenStore::remove() const { file.deleteFile(); }
} // namespace vantoli
