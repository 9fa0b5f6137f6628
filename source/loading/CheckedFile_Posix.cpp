// POSIX (Linux and macOS): the descriptor calls behind CheckedFile.
#include "CheckedFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantoli
{
CheckedFile::CheckedFile (std::intptr_t h, juce::int64 s) : handle (h), size (s) {}

// Copying is deleted and open hands out only shared pointers, so the descriptor is closed once,
// when the last owner lets go.
CheckedFile::~CheckedFile() { ::close ((int) handle); }

std::shared_ptr<const CheckedFile> CheckedFile::open (const juce::File& file, juce::int64 maxBytes, Refusal& refusal)
{
    const auto* path = file.getFullPathName().toRawUTF8();

    // A first look by name spares devices even being opened; the descriptor is what counts.
    struct stat byName {};
    if (::stat (path, &byName) != 0)
    {
        // A missing file or path component counts as missing; any other stat failure, such as a
        // permission error, counts as unreadable.
        refusal = errno == ENOENT || errno == ENOTDIR ? Refusal::missing : Refusal::unreadable;
        return nullptr;
    }
    if (! S_ISREG (byName.st_mode))
    {
        refusal = Refusal::notRegular;
        return nullptr;
    }

    // O_NONBLOCK keeps a pipe with no writer from stalling the open, O_NOCTTY keeps a terminal
    // from becoming the controlling one, and O_CLOEXEC keeps the descriptor out of child
    // processes.
    const int fd = ::open (path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
    {
        refusal = errno == ENOENT ? Refusal::missing : Refusal::unreadable;
        return nullptr;
    }
    struct stat opened {};
    // The checks are repeated on the descriptor itself, since the name may point elsewhere by now;
    // the size limit is checked only here.
    refusal = ::fstat (fd, &opened) != 0   ? Refusal::unreadable
            : ! S_ISREG (opened.st_mode)   ? Refusal::notRegular
            : opened.st_size > maxBytes    ? Refusal::tooLarge
                                           : Refusal::none;
    if (refusal != Refusal::none)
    {
        ::close (fd);
        return nullptr;
    }
    return std::shared_ptr<const CheckedFile> (new CheckedFile (fd, (juce::int64) opened.st_size));
}

int CheckedFile::readAt (juce::int64 position, void* destination, int bytes) const
{
    // Out-of-range requests read as the end of the file, not as an error.
    if (position < 0 || bytes <= 0 || position >= size)
        return 0;
    // The request is cut at the checked size: with size 1000, position 900 and 4096 bytes asked,
    // 100 are wanted.
    const auto wanted = (size_t) juce::jmin ((juce::int64) bytes, size - position);
    size_t done = 0;
    while (done < wanted)
    {
        // pread takes its own offset and moves no shared one, so concurrent readers of one
        // descriptor cannot disturb each other.
        const auto got = ::pread ((int) handle, static_cast<char*> (destination) + done, wanted - done, (off_t) (position + (juce::int64) done));
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            // An error after part of the data arrived returns that part; the next call reports -1.
            return done > 0 ? (int) done : -1;
        }
        // A 0 means the file has shrunk since the check, so only what arrived is returned.
        if (got == 0)
            break;
        done += (size_t) got;
    }
    return (int) done;
}
} // namespace vantoli
