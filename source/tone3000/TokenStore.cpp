#include "TokenStore.h"

#include "AppFolders.h"
#include "JsonReading.h"
#include "OwnerOnly.h"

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
    auto* object = new juce::DynamicObject();
    object->setProperty ("access_token", tokens.accessToken);
    object->setProperty ("refresh_token", tokens.refreshToken);
    object->setProperty ("scope", tokens.scope);
    object->setProperty ("expires_at_ms", tokens.expiresAtMs);
    return juce::JSON::toString (juce::var (object), true);
}

AuthTokens TokenStore::load() const
{
    if (! file.existsAsFile() || file.getSize() <= 0 || file.getSize() > maxFileBytes)
        return {};
    const auto value = json::parseBounded (file.loadFileAsString());
    if (! value.isObject())
        return {};
    AuthTokens tokens;
    tokens.accessToken = json::stringProperty (value, "access_token");
    tokens.refreshToken = json::stringProperty (value, "refresh_token");
    tokens.scope = json::stringProperty (value, "scope");
    tokens.expiresAtMs = json::int64Property (value, "expires_at_ms");
    return tokens;
}

void TokenStore::save (const AuthTokens& tokens) const
{
    const auto folder = file.getParentDirectory();
    if (! folder.createDirectory())
        return;
    restrictToOwner (folder);

    const auto temporary = file.getSiblingFile (file.getFileName() + ".tmp");
    temporary.deleteFile();
    if (! temporary.create() || ! restrictToOwner (temporary))
    {
        temporary.deleteFile();
        return;
    }
    bool written = false;
    {
        juce::FileOutputStream out (temporary);
        if (out.openedOk())
        {
            const auto text = toText (tokens);
            written = out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
            out.flush();
            written = written && out.getStatus().wasOk();
        }
    }
    if (! written || ! temporary.moveFileTo (file))
        temporary.deleteFile();
}

void TokenStore::remove() const { file.deleteFile(); }
} // namespace vantoli
