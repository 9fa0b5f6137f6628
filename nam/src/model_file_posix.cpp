// POSIX (Linux and macOS): the descriptor calls behind read_model_file.
#include "model_file.h"

#include "model_limits.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nam
{
namespace
{
const char* const kMissing = "Config file doesn't exist!\n";

std::runtime_error not_regular()
{
    return std::runtime_error("Model file is not a regular file.");
}

std::runtime_error too_large()
{
    return std::runtime_error("Model file is larger than " + std::to_string(limits::kMaxFileBytes >> 20) + " MB.");
}

std::runtime_error unreadable(int error)
{
    return std::runtime_error(std::string("Model file could not be read: ") + std::strerror(error) + ".");
}

class Descriptor
{
public:
    explicit Descriptor(int fd)
    : fd_(fd)
    {
    }
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};
} // namespace

std::string read_model_file(const std::filesystem::path& path)
{
    // A first look by name spares devices even being opened; the descriptor is what counts.
    struct stat by_name{};
    if (::stat(path.c_str(), &by_name) != 0)
        throw std::runtime_error(kMissing);
    if (!S_ISREG(by_name.st_mode))
        throw not_regular();

    const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0)
    {
        if (errno == ENOENT)
            throw std::runtime_error(kMissing);
        throw unreadable(errno);
    }
    struct stat opened{};
    if (::fstat(file.get(), &opened) != 0)
        throw unreadable(errno);
    if (!S_ISREG(opened.st_mode))
        throw not_regular();
    if (opened.st_size < 0 || static_cast<std::uint64_t>(opened.st_size) > limits::kMaxFileBytes)
        throw too_large();

    // The size the descriptor had when it was checked: a file that grows meanwhile is
    // read no further, one that shrinks ends where it ends.
    std::string text(static_cast<std::size_t>(opened.st_size), '\0');
    std::size_t done = 0;
    while (done < text.size())
    {
        const ssize_t got = ::read(file.get(), text.data() + done, text.size() - done);
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            throw unreadable(errno);
        }
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    text.resize(done);
    return text;
}
} // namespace nam
