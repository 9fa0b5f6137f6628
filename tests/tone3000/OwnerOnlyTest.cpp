// The application-data folder and the files in it: made for their owner only from the
// first moment, never written through a link, and refused when they belong to someone else.
#include <gtest/gtest.h>

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <iostream>
#include <optional>
#include <thread>

#include "History.h"
#include "ImageCache.h"
#include "OwnerOnly.h"
#include "TempFolder.h"
#include "TokenStore.h"

namespace vantoli
{
namespace
{
// Uses lstat so a link reports its own mode, not its target's; 07777 keeps the permission bits
// plus setuid, setgid and sticky. Returns -1 when the path does not exist.
int modeOf (const juce::File& f)
{
    struct stat info {};
    return ::lstat (f.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 07777) : -1;
}

// The umask a user may well have, for the length of a test.
struct Umask
{
    // Sets the mask for the test's lifetime and puts the earlier one back when the test ends, even
    // if an assertion returns early.
    explicit Umask (mode_t mask) : previous (::umask (mask)) {}
    ~Umask() { ::umask (previous); }
    mode_t previous;
};

// Another user's id, to hand files over to when the tests run as root.
std::optional<uid_t> anotherUser()
{
    // Only root can hand a file to another owner, so callers skip their test when this gives
    // nullopt. Without a "nobody" entry it falls back to uid 65534.
    if (::geteuid() != 0)
        return std::nullopt;
    if (const auto* nobody = ::getpwnam ("nobody"))
        return nobody->pw_uid;
    return (uid_t) 65534;
}

AuthTokens tokens (int n)
{
    // Each n gives distinct tokens, so after many saves the loaded access token shows which save
    // was the last.
    return { "access-" + juce::String (n), "refresh-" + juce::String (n), "read", 1000 + n };
}
} // namespace

TEST (OwnerOnly, TheTokenFileIsNeverReadableByOthersNorMissingWhileItIsRewritten)
{
    // With umask 022 a plainly created file would be 0644, so a private result has to come from
    // the store itself.
    const Umask usual (022);
    test::TempFolder root;
    const auto folder = root.file ("Vantoli");
    const TokenStore store (folder.getChildFile ("auth.dat"));
    ASSERT_TRUE (store.save (tokens (0)).wasOk());

    // Looks at every entry of the folder, as fast as it can, while the file is rewritten.
    std::atomic<bool> done { false };
    std::atomic<int> scans { 0 }, readableByOthers { 0 }, tokenFileMissing { 0 }, temporariesSeen { 0 };
    std::thread watcher ([&] {
        const auto path = folder.getFullPathName().toStdString();
        while (! done.load())
        {
            if (auto* dir = ::opendir (path.c_str()))
            {
                while (const auto* entry = ::readdir (dir))
                {
                    const std::string name = entry->d_name;
                    if (name == "." || name == "..")
                        continue;
                    struct stat info {};
                    if (::lstat ((path + "/" + name).c_str(), &info) != 0)
                        continue; // renamed away meanwhile
                    // Any entry other than auth.dat is counted as a temporary, which shows how
                    // often the watcher caught a rewrite in progress.
                    temporariesSeen += name != "auth.dat" ? 1 : 0;
                    // Any group or other permission bit on any entry, final or temporary, counts
                    // as a leak.
                    if ((info.st_mode & 077) != 0)
                        ++readableByOthers;
                }
                ::closedir (dir);
            }
            struct stat info {};
            // A failed stat between scans means there was a moment with no token file, which a
            // rewrite that renames over the old file never causes.
            if (::stat ((path + "/auth.dat").c_str(), &info) != 0)
                ++tokenFileMissing;
            ++scans;
        }
    });
    // Many saves widen the window in which the watcher can catch a temporary or a gap.
    for (int i = 1; i <= 300; ++i)
        EXPECT_TRUE (store.save (tokens (i)).wasOk());
    done = true;
    watcher.join();

    EXPECT_EQ (readableByOthers.load(), 0);
    EXPECT_EQ (tokenFileMissing.load(), 0);
    // Proves the watcher ran at least once, so the zero counts above mean something.
    EXPECT_GT (scans.load(), 0);
    EXPECT_EQ (store.load().accessToken, "access-300");
    EXPECT_EQ (modeOf (store.getFile()), 0600);
    EXPECT_EQ (modeOf (folder), 0700);
    // The temporary must not outlive a successful save.
    EXPECT_FALSE (store.getFile().getSiblingFile ("auth.dat.tmp").exists());
    std::cout << "[ measured ] " << scans.load() << " scans of the folder, " << temporariesSeen.load()
              << " sightings of the temporary file\n";
}

TEST (OwnerOnly, FoldersAreMadePrivateOrRefused)
{
    const Umask usual (022);
    struct Case
    {
        const char* what;
        std::function<void (const juce::File& folder)> before;
        // Tested as *c.refusal == 0 below, so an empty string marks an accepted case.
        const char* refusal; // in the error; empty: accepted, and then rwx------
    };
    const Case cases[] = {
        { "missing, with missing folders above it", [] (const juce::File&) {}, "" },
        { "made by an earlier version, open to all", [] (const juce::File& f) { f.createDirectory(); ::chmod (f.getFullPathName().toRawUTF8(), 0755); }, "" },
        { "writable by all", [] (const juce::File& f) { f.createDirectory(); ::chmod (f.getFullPathName().toRawUTF8(), 0777); }, "" },
        { "a link to a folder of this user", [] (const juce::File& f) {
              const auto real = f.getSiblingFile ("real");
              real.createDirectory();
              // Makes f a link to the sibling folder "real"; since stat follows the link, the mode
              // check below then looks at "real".
              real.createSymbolicLink (f, true);
          }, "" },
        { "a file", [] (const juce::File& f) { f.create(); }, "is not a folder" },
        { "shared (sticky)", [] (const juce::File& f) { f.createDirectory(); ::chmod (f.getFullPathName().toRawUTF8(), 01777); }, "is shared with other users" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        test::TempFolder root;
        const auto above = root.file ("config").getChildFile ("more");
        const auto folder = above.getChildFile ("Vantoli");
        // Only the first case leaves the folders above missing, to check that the whole chain gets
        // created.
        if (juce::String (c.what).startsWith ("missing"))
            ASSERT_FALSE (above.exists());
        else
            ASSERT_TRUE (above.createDirectory().wasOk());
        c.before (folder);

        juce::String error;
        const bool accepted = ensurePrivateFolder (folder, error);
        // The streamed error shows why an accepted or refused outcome went the other way.
        EXPECT_EQ (accepted, *c.refusal == 0) << error;
        if (accepted)
        {
            EXPECT_TRUE (folder.isDirectory());
            struct stat info {};
            ASSERT_EQ (::stat (folder.getFullPathName().toRawUTF8(), &info), 0);
            // Whatever the folder was before, 0755, 0777 or a link, it must end up exactly
            // rwx------.
            EXPECT_EQ (info.st_mode & 07777, 0700u);
        }
        else
        {
            // A refusal names the folder's full path as well as the reason.
            EXPECT_TRUE (error.contains (folder.getFullPathName())) << error;
            EXPECT_TRUE (error.contains (c.refusal)) << error;
        }
    }

    // Folders it had to make above are made private too, folders that were there are not touched.
    test::TempFolder root;
    ::chmod (root.get().getFullPathName().toRawUTF8(), 0755);
    juce::String error;
    // Both "a" and "b" are missing, so both are created.
    ASSERT_TRUE (ensurePrivateFolder (root.file ("a").getChildFile ("b"), error)) << error;
    EXPECT_EQ (modeOf (root.file ("a")), 0700);
    // The root was already there, so its 0755 stays as it was.
    EXPECT_EQ (modeOf (root.get()), 0755);
}

TEST (OwnerOnly, NothingIsWrittenIntoAFolderOfAnotherUser)
{
    // Runs only as root, because only root can give the folder to another user.
    const auto other = anotherUser();
    if (! other.has_value())
        GTEST_SKIP() << "needs root to give a folder to another user";

    test::TempFolder root;
    const auto folder = root.file ("Vantoli");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    // Passing (gid_t) -1 leaves the group unchanged; only the owner moves to the other user.
    ASSERT_EQ (::chown (folder.getFullPathName().toRawUTF8(), *other, (gid_t) -1), 0);
    const auto modeBefore = modeOf (folder);

    const auto saved = TokenStore (folder.getChildFile ("auth.dat")).save (tokens (1));
    EXPECT_FALSE (saved.wasOk());
    EXPECT_EQ (saved.getErrorMessage(), "The folder " + folder.getFullPathName() + " belongs to another user.");
    History history (folder.getChildFile ("history.json"));
    HistoryEntry entry;
    entry.modelId = "m1";
    // add reports nothing, so the empty-folder check below is what shows the history was not
    // written.
    history.add (entry);
    // An empty juce::File is how the cache refuses to give a place for an image.
    EXPECT_EQ (ImageCache (folder).fileForKey ("a.png"), juce::File());
    // Counts visible files and folders; none of the three writers may have left anything there.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 0);
    EXPECT_EQ (modeOf (folder), modeBefore) << "left as it was";

    // A link of another user to a folder of this one is not followed either.
    const auto mine = root.file ("mine");
    ASSERT_TRUE (mine.createDirectory().wasOk());
    const auto link = root.file ("link");
    ASSERT_TRUE (mine.createSymbolicLink (link, true));
    // lchown changes the owner of the link itself, not of the folder it points to, which stays
    // this user's.
    ASSERT_EQ (::lchown (link.getFullPathName().toRawUTF8(), *other, (gid_t) -1), 0);
    juce::String error;
    EXPECT_FALSE (ensurePrivateFolder (link, error));
    EXPECT_EQ (error, "The folder " + link.getFullPathName() + " is a link that belongs to another user.");
}

TEST (OwnerOnly, LinksInPlaceOfTheFileOrItsTemporaryAreReplacedNotWrittenThrough)
{
    test::TempFolder root;
    const auto folder = root.file ("Vantoli");
    const auto victim = root.file ("victim.txt");
    ASSERT_TRUE (victim.replaceWithText ("someone else's file"));
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const TokenStore store (folder.getChildFile ("auth.dat"));
    // Both the final name and the temporary name point at the victim, so writing through either
    // would change it.
    ASSERT_TRUE (victim.createSymbolicLink (store.getFile(), true));
    ASSERT_TRUE (victim.createSymbolicLink (store.getFile().getSiblingFile ("auth.dat.tmp"), true));

    ASSERT_TRUE (store.save (tokens (1)).wasOk());
    // The victim's contents are unchanged, and auth.dat becomes a real 0600 file holding the new
    // tokens.
    EXPECT_EQ (victim.loadFileAsString(), "someone else's file");
    EXPECT_FALSE (store.getFile().isSymbolicLink());
    EXPECT_EQ (modeOf (store.getFile()), 0600);
    EXPECT_EQ (store.load().accessToken, "access-1");
    EXPECT_FALSE (store.getFile().getSiblingFile ("auth.dat.tmp").exists());
}

TEST (OwnerOnly, HistoryAndArtworkMakeTheirFoldersPrivateWhoeverComesFirst)
{
    // Each block starts from a fresh root, so History and ImageCache each get to create the
    // Vantoli folder first.
    const Umask usual (022);
    {
        test::TempFolder root;
        History history (root.file ("Vantoli").getChildFile ("history.json"));
        HistoryEntry entry;
        entry.modelId = "m1";
        history.add (entry);
        EXPECT_EQ (history.load().size(), 1u);
        EXPECT_EQ (modeOf (root.file ("Vantoli")), 0700);
        EXPECT_EQ (modeOf (history.getFile()), 0600);
    }
    {
        test::TempFolder root;
        const ImageCache cache (root.file ("Vantoli").getChildFile ("ImageCache"));
        // Asking for a file is enough to create both Vantoli and ImageCache, each as 0700.
        EXPECT_NE (cache.fileForKey ("a.png"), juce::File());
        EXPECT_EQ (modeOf (root.file ("Vantoli")), 0700);
        EXPECT_EQ (modeOf (root.file ("Vantoli").getChildFile ("ImageCache")), 0700);
    }
}

TEST (OwnerOnly, StoresReadOnlyRegularFiles)
{
    test::TempFolder root;
    const auto folder = root.file ("Vantoli");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto tokenFile = folder.getChildFile ("auth.dat");
    const auto historyFile = folder.getChildFile ("history.json");
    // A FIFO with no writer blocks an open for reading, and /dev/zero never ends. Both loads must
    // give their empty results quickly instead of hanging or reading without end.
    for (const auto& make : std::vector<std::function<void (const juce::File&)>> {
             [] (const juce::File& f) { ASSERT_EQ (::mkfifo (f.getFullPathName().toRawUTF8(), 0600), 0); },
             [] (const juce::File& f) { ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (f, true)); } })
    {
        make (tokenFile);
        make (historyFile);
        const auto start = juce::Time::getMillisecondCounterHiRes();
        EXPECT_FALSE (TokenStore (tokenFile).load().isSignedIn());
        EXPECT_TRUE (History (historyFile).load().empty());
        // Five seconds bounds both loads together; a hang would blow well past it.
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 5000.0);
        // Both paths are removed so that the next maker can create its own kind of file there.
        tokenFile.deleteFile();
        historyFile.deleteFile();
    }
}
} // namespace vantoli
