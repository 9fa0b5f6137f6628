// POSIX (Linux and macOS): the descriptor calls behind readRegularFile.
#include "RegularFileRead.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantoli
{
std::optional<juce::MemoryBlock> readRegularFile (const juce::File& file, juce::int64 maxBytes)
{
    const auto* path = file.getFullPathName().toRawUTF8();
    struct stat byName {};
    // The type is checked by name here and again on the opened descriptor, because the path can
    // change between the two calls; only the descriptor's answer decides what is read.
    if (::stat (path, &byName) != 0 || ! S_ISREG (byName.st_mode))
        return std::nullopt;

    // O_NONBLOCK keeps open from waiting if a pipe was put at the path after the stat; O_CLOEXEC
    // keeps the descriptor out of spawned programs.
    const int fd = ::open (path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<juce::MemoryBlock> bytes;
    struct stat opened {};
    if (::fstat (fd, &opened) == 0 && S_ISREG (opened.st_mode) && opened.st_size <= maxBytes)
    {
        bytes.emplace ((size_t) opened.st_size);
        size_t done = 0;
        while (done < bytes->getSize())
        {
            const auto got = ::read (fd, static_cast<char*> (bytes->getData()) + done, bytes->getSize() - done);
            // A read interrupted by a signal is simply retried.
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
            {
                bytes.reset();
                break;
            }
            // End of file before st_size bytes means the file shrank, so the block is cut to what
            // was read.
            if (got == 0)
                break;
            done += (size_t) got;
        }
        if (bytes.has_value())
            bytes->setSize (done);
    }
    ::close (fd);
    return bytes;
}
} // namespace vantoli
