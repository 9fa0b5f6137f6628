#include "PageConnections.h"

#include <algorithm>
#include <string_view>

#include <sys/ioctl.h>
#include <sys/socket.h>

namespace vantoli
{
struct PageConnections::Connection
{
    int socket;
    Clock::time_point waitingSince, deadline;
    bool inRequest = false;
    bool isCut = false;
    bool keptAlive = false;   // it has answered a request and waits for the next
    bool nextHasBegun = false; // that next request's first bytes are in
    bool headUnread = false;   // a whole request head sits unread in its socket

    bool isWaiting() const noexcept { return ! inRequest && ! isCut && ! headUnread; }
};

namespace
{
// True when the bytes the client has sent and the server not yet read hold a request's
// whole head (it ends with an empty line). Looks without taking them.
bool hasWholeHeadUnread (int socket)
{
    char head[4096];
    const auto got = ::recv (socket, head, sizeof (head), MSG_PEEK | MSG_DONTWAIT);
    return got > 0 && std::string_view (head, (size_t) got).find ("\r\n\r\n") != std::string_view::npos;
}
} // namespace

PageConnections::PageConnections (Limits l) : limits (l) {}

PageConnections::~PageConnections() = default;

void* PageConnections::opened (int socket)
{
    const auto now = Clock::now();
    auto connection = std::make_unique<Connection>();
    connection->socket = socket;
    connection->waitingSince = now;
    connection->deadline = now + limits.headers;
    auto* handle = connection.get();

    const std::lock_guard<std::mutex> guard (lock);
    connections.push_back (std::move (connection));
    auto waiting = (size_t) std::count_if (connections.begin(), connections.end(), [] (const auto& c) { return c->isWaiting(); });
    for (; waiting > limits.maxWaiting; --waiting)
    {
        Connection* oldest = nullptr;
        for (auto& c : connections)
            if (c->isWaiting() && (oldest == nullptr || c->waitingSince < oldest->waitingSince))
                oldest = c.get();
        // A client whose whole request is in, but not yet read by a busy server, is not
        // holding the connection: it waits for the server, not the other way round.
        if (hasWholeHeadUnread (oldest->socket))
            oldest->headUnread = true;
        else
            cut (*oldest);
    }
    return handle;
}

void PageConnections::closed (void* handle)
{
    const std::lock_guard<std::mutex> guard (lock);
    connections.erase (std::remove_if (connections.begin(), connections.end(), [handle] (const auto& c) { return c.get() == handle; }),
                       connections.end());
}

namespace
{
bool hasUnreadBytes (int socket)
{
    int unread = 0;
    return ::ioctl (socket, FIONREAD, &unread) == 0 && unread > 0;
}
} // namespace

void PageConnections::requestLineRead (void* handle)
{
    const auto now = Clock::now();
    const std::lock_guard<std::mutex> guard (lock);
    auto* connection = static_cast<Connection*> (handle);
    if (connection->keptAlive && ! connection->nextHasBegun)
    {
        connection->nextHasBegun = true;
        connection->deadline = now + limits.headers;
    }
}

void PageConnections::requestBegan (void* handle)
{
    const std::lock_guard<std::mutex> guard (lock);
    auto* connection = static_cast<Connection*> (handle);
    connection->inRequest = true;
    connection->headUnread = false;
}

void PageConnections::requestEnded (void* handle)
{
    const auto now = Clock::now();
    const std::lock_guard<std::mutex> guard (lock);
    auto* connection = static_cast<Connection*> (handle);
    connection->inRequest = false;
    connection->keptAlive = true;
    connection->nextHasBegun = false;
    connection->waitingSince = now;
    connection->deadline = now + limits.keepAlive;
}

void PageConnections::cutOverdue()
{
    const auto now = Clock::now();
    const std::lock_guard<std::mutex> guard (lock);
    for (auto& c : connections)
    {
        if (! c->isWaiting() || c->deadline > now)
            continue;
        // Bytes the server has not read yet are a request the client sent as the time ran
        // out: cutting now would lose it.
        if (c->keptAlive && ! c->nextHasBegun && hasUnreadBytes (c->socket))
        {
            c->nextHasBegun = true;
            c->deadline = now + limits.headers;
            continue;
        }
        cut (*c);
    }
}

void PageConnections::cut (Connection& connection)
{
    ::shutdown (connection.socket, SHUT_RDWR);
    connection.isCut = true;
    ++cuts;
}

size_t PageConnections::count() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return connections.size();
}

size_t PageConnections::cutCount() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return cuts;
}
} // namespace vantoli
