// POSIX (Linux and macOS): owner-only folders and files.
#include "OwnerOnly.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantoli
{
namespace
{
constexpr mode_t privateFolderMode = S_IRWXU;
constexpr mode_t privateFileMode = S_IRUSR | S_IWUSR;

// Reads errno, so it must run right after the failing call, before anything else can change it.
juce::String systemError() { return juce::String::fromUTF8 (std::strerror (errno)); }

// Owns one file descriptor, with -1 meaning none. close releases it once and reports whether
// closing succeeded, so write errors that show only at close can be caught.
class Descriptor
{
public:
    explicit Descriptor (int f) : fd (f) {}
    ~Descriptor() { close(); }
    Descriptor (const Descriptor&) = delete;
    Descriptor& operator= (const Descriptor&) = delete;
    int get() const noexcept { return fd; }
    bool close()
    {
        const bool closed = fd < 0 || ::close (fd) == 0;
        fd = -1;
        return closed;
    }

private:
    int fd;
};

// mkdir -p, each missing folder made for its owner only. Failures show in the check after it.
void createMissing (const juce::File& folder)
{
    struct stat existing {};
    const auto path = folder.getFullPathName();
    // lstat does not follow links, so an existing link stops the recursion like any existing
    // entry. Any error other than ENOENT also stops it; the check after it reports the failure.
    if (::lstat (path.toRawUTF8(), &existing) == 0 || errno != ENOENT)
        return;
    const auto parent = folder.getParentDirectory();
    // The parent is made first, so folders appear top-down. At the root the parent equals the
    // folder, and the recursion ends.
    if (parent != folder)
        createMissing (parent);
    (void) ::mkdir (path.toRawUTF8(), privateFolderMode);
}

bool writeAll (int fd, const void* bytes, size_t size)
{
    for (size_t done = 0; done < size;)
    {
        const auto written = ::write (fd, static_cast<const char*> (bytes) + done, size - done);
        // A partial write continues from where it stopped. EINTR retries; any other error returns
        // false and leaves errno for systemError.
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += (size_t) written;
    }
    return true;
}
} // namespace

bool ensurePrivateFolder (const juce::File& folder, juce::String& error)
{
    createMissing (folder);
    const auto path = folder.getFullPathName();
    const auto me = ::geteuid();

    struct stat link {};
    if (::lstat (path.toRawUTF8(), &link) != 0)
    {
        error = "The folder " + path + " could not be created: " + systemError();
        return false;
    }
    // A link owned by this user is followed by the open below; a link owned by anyone else is
    // refused.
    if (S_ISLNK (link.st_mode) && link.st_uid != me)
    {
        error = "The folder " + path + " is a link that belongs to another user.";
        return false;
    }

    // Checked and changed through one descriptor, so that what is checked is what changes.
    const Descriptor opened (::open (path.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (opened.get() < 0 || ::fstat (opened.get(), &info) != 0)
    {
        // O_DIRECTORY makes open fail with ENOTDIR for anything that is not a folder.
        error = errno == ENOTDIR ? "The path " + path + " is not a folder." : "The folder " + path + " cannot be opened: " + systemError();
        return false;
    }
    if (info.st_uid != me)
    {
        error = "The folder " + path + " belongs to another user.";
        return false;
    }
    if ((info.st_mode & S_ISVTX) != 0)
    {
        error = "The folder " + path + " is shared with other users.";
        return false;
    }
    // All mode bits are compared, the special ones included: 0755 is changed to 0700, while 0700
    // needs no call.
    if ((info.st_mode & 07777) != privateFolderMode && ::fchmod (opened.get(), privateFolderMode) != 0)
    {
        error = "The folder " + path + " could not be made private: " + systemError();
        return false;
    }
    return true;
}

bool replaceOwnerOnlyFile (const juce::File& file, const void* bytes, size_t size, juce::String& error)
{
    // Two stores of one process writing the same file would otherwise share the temporary.
    static std::mutex turns;
    // One lock for every file, held through the whole replacement, the folder flush included.
    const std::lock_guard<std::mutex> turn (turns);

    const auto path = file.getFullPathName();
    const auto temporary = path + ".tmp";
    // A temporary left by a crash, or put there by anyone else, is never written through.
    if (::unlink (temporary.toRawUTF8()) != 0 && errno != ENOENT)
    {
        error = "The file " + temporary + " could not be removed: " + systemError();
        return false;
    }
    // O_EXCL fails if anything appeared at the temporary's name since the unlink, and O_NOFOLLOW
    // refuses a link there, so only a freshly made file is written.
    Descriptor out (::open (temporary.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, privateFileMode));
    if (out.get() < 0)
    {
        error = "The file " + temporary + " could not be created: " + systemError();
        return false;
    }
    // The data is flushed and the descriptor closed before the rename, so the name never points at
    // a partly written file.
    if (! writeAll (out.get(), bytes, size) || ::fsync (out.get()) != 0 || ! out.close())
    {
        error = "The file " + temporary + " could not be written: " + systemError();
        (void) ::unlink (temporary.toRawUTF8());
        return false;
    }
    // The temporary sits in the same folder, so rename replaces the old file in one step on the
    // same file system.
    if (::rename (temporary.toRawUTF8(), path.toRawUTF8()) != 0)
    {
        error = "The file " + path + " could not be replaced: " + systemError();
        (void) ::unlink (temporary.toRawUTF8());
        return false;
    }
    // The rename itself reaches the disk with the folder.
    const Descriptor folder (::open (file.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A folder that cannot be opened or flushed does not fail the call, since the file is already
    // replaced.
    if (folder.get() >= 0)
        (void) ::fsync (folder.get());
    return true;
}
} // namespace vantoli
