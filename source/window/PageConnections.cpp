#include "PageConnections.h"

#include <algorithm>

#include <sys/socket.h>

namespace vantoli
{
struct PageConnections::Connection
{
    int socket;
    Clock::time_point waitingSince, deadline;
    bool inRequest = false;
    bool isCut = false;

    bool isWaiting() const noexcept { return ! inRequest && ! isCut; }
};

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

void PageConnections::requestBegan (void* handle)
{
    const std::lock_guard<std::mutex> guard (lock);
    static_cast<Connection*> (handle)->inRequest = true;
}

void PageConnections::requestEnded (void* handle)
{
    const auto now = Clock::now();
    const std::lock_guard<std::mutex> guard (lock);
    auto* connection = static_cast<Connection*> (handle);
    connection->inRequest = false;
    connection->waitingSince = now;
    connection->deadline = now + limits.keepAlive;
}

void PageConnections::cutOverdue()
{
    const auto now = Clock::now();
    const std::lock_guard<std::mutex> guard (lock);
    for (auto& c : connections)
        if (c->isWaiting() && c->deadline <= now)
            cut (*c);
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
