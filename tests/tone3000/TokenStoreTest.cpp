/*
 * Checks TokenStore on disk. A save writes one line of JSON in a fixed key order, with the file
 * 0600 and the folder it creates 0700, through a sibling .tmp file that is gone afterwards. load
 * gives a signed-out result for empty, malformed, wrongly typed, deeply nested, non-UTF-8 or
 * directory paths. A rewrite overwrites a stale temporary, and remove deletes the file.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "TempFolder.h"
#include "TokenStore.h"

namespace vantoli
{
namespace
{
struct TokenFolder
{
    // Declared before store, so the folder exists before the store is built and is deleted only
    // after the store is destroyed.
    test::TempFolder folder;
    // A folder that does not exist yet: saving creates it.
    TokenStore store { folder.get().getChildFile ("Vantoli").getChildFile ("auth.dat") };
};

int permissionsOf (const juce::File& f)
{
    struct stat info {};
    // Returns only the nine permission bits, or -1 when stat fails, for example when the file is
    // missing.
    return ::stat (f.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 0777) : -1;
}
} // namespace

TEST (TokenStoreTest, SavesOneLineOfJsonInItsOrderReadableByTheOwnerOnly)
{
    TokenFolder t;
    t.store.save ({ "access", "refresh", "read write", 1234567890123 });
    const auto& file = t.store.getFile();
    // The key order and spacing are fixed, so the comparison is against the exact text.
    EXPECT_EQ (file.loadFileAsString(),
               R"({"access_token": "access", "refresh_token": "refresh", "scope": "read write", "expires_at_ms": 1234567890123})");
    EXPECT_EQ (permissionsOf (file), 0600);
    // The folder the store created itself gets 0700; the test folder above it is left as it was.
    EXPECT_EQ (permissionsOf (file.getParentDirectory()), 0700);
    // The temporary sibling used during the save must not remain after a successful save.
    EXPECT_FALSE (file.getSiblingFile ("auth.dat.tmp").exists());

    const auto loaded = t.store.load();
    EXPECT_EQ (loaded.accessToken, "access");
    EXPECT_EQ (loaded.refreshToken, "refresh");
    EXPECT_EQ (loaded.scope, "read write");
    EXPECT_EQ (loaded.expiresAtMs, 1234567890123);
}

TEST (TokenStoreTest, UnusableFilesLeaveTheUserSignedOut)
{
    // In order: empty, not JSON, an array, a bare number, a missing refresh token, and nesting
    // deep enough to test the parser's limits.
    const char* contents[] = { "", "not json", "[\"access_token\"]", "42", "{\"access_token\":\"a\"}",
                               "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[" };
    for (const auto* text : contents)
    {
        TokenFolder t;
        // The parent folder is created by hand, because the store creates it only when saving.
        t.store.getFile().getParentDirectory().createDirectory();
        t.store.getFile().replaceWithText (text);
        EXPECT_FALSE (t.store.load().isSignedIn()) << text;
    }
    // Bytes that are not UTF-8, among them a character cut short at the end of the file,
    // which JUCE's strings would read past.
    const std::string broken[] = { std::string (R"({"access_token":"a","refresh_token":"r"})") + "\xf4",
                                   "{\"access_token\":\"\xc3\",\"refresh_token\":\"r\"}",
                                   std::string (R"({"access_token":"a","refresh_token":"r","expires_at_ms":1})") + "\xf0\x9f" };
    for (const auto& bytes : broken)
    {
        TokenFolder t;
        t.store.getFile().getParentDirectory().createDirectory();
        t.store.getFile().replaceWithData (bytes.data(), bytes.size());
        EXPECT_FALSE (t.store.load().isSignedIn()) << bytes;
    }
    // The token path is a directory here, so there is no file to read.
    TokenFolder folderInstead;
    folderInstead.store.getFile().createDirectory();
    EXPECT_FALSE (folderInstead.store.load().isSignedIn());
}

TEST (TokenStoreTest, ARewriteReplacesTheFileAndAStaleTemporaryIsIgnored)
{
    TokenFolder t;
    t.store.save ({ "a1", "r1", "", 1 });
    // Simulates a partial temporary left by an earlier write. The next save must replace it rather
    // than read it or fail.
    t.store.getFile().getSiblingFile ("auth.dat.tmp").replaceWithText ("half a fi");
    t.store.save ({ "a2", "r2", "", 2 });
    EXPECT_EQ (t.store.load().accessToken, "a2");
    EXPECT_FALSE (t.store.getFile().getSiblingFile ("auth.dat.tmp").exists());
    t.store.remove();
    EXPECT_FALSE (t.store.getFile().exists());
}
} // namespace vantoli
