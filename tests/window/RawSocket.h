#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>

namespace vantoli::testing
{
// A client connection on loopback that sends exactly the bytes it is given, as slowly or
// as oddly as a test wants: what no HTTP library would send.
class RawSocket
{
public:
    explicit RawSocket (int port)
    {
        fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons ((uint16_t) port);
        to.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        if (fd >= 0 && ::connect (fd, reinterpret_cast<sockaddr*> (&to), sizeof (to)) != 0)
        {
            ::close (fd);
            fd = -1;
        }
    }
    ~RawSocket()
    {
        if (fd >= 0)
            ::close (fd);
    }
    RawSocket (const RawSocket&) = delete;
    RawSocket& operator= (const RawSocket&) = delete;

    bool isConnected() const noexcept { return fd >= 0; }

    // False once the server has closed its side (or reset the connection).
    bool send (std::string_view bytes)
    {
        while (fd >= 0 && ! bytes.empty())
        {
            const auto sent = ::send (fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent <= 0)
                return false;
            bytes.remove_prefix ((size_t) sent);
        }
        return fd >= 0;
    }

    // Reads what the server sends until it closes the connection or `timeout` passes;
    // true when it closed.
    bool closedWithin (std::chrono::milliseconds timeout)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (fd >= 0)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (end - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return false;
            pollfd p { fd, POLLIN, 0 };
            if (::poll (&p, 1, (int) left) <= 0)
                continue;
            char buffer[4096];
            const auto got = ::recv (fd, buffer, sizeof (buffer), 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return true;
            received.append (buffer, (size_t) got);
        }
        return true;
    }

    int fd = -1;
    std::string received;
};

// Sends a request as it is and gives back everything the server sent before it closed
// the connection (or before `timeout`).
inline std::string rawExchange (int port, const std::string& request, std::chrono::milliseconds timeout = std::chrono::seconds (3))
{
    RawSocket socket (port);
    socket.send (request);
    socket.closedWithin (timeout);
    return socket.received;
}
} // namespace vantoli::testing
