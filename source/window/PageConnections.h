#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace vantoli
{
// The page server's connections as seen between requests: a connection that is waiting
// for a request's headers has a deadline, and only so many may wait at once. A client
// that sends its headers a line at a time, or connects and says nothing, is cut (its
// socket shut down, which the server then closes) instead of holding a connection for
// good; a crowd of them makes the oldest give way to the newest. A connection whose whole
// request head has arrived, but which a busy server has not read yet, is not waiting on
// its client and never gives way.
//
// The server tells it of every connection opened and closed, of every request line read,
// of every request begun (its headers are in) and ended; these calls come from the
// server's thread. A kept-alive connection whose next request has started to arrive when
// its keep-alive time runs out is not cut: from its request line it has the time any
// request has for its headers, once. cutOverdue()
// runs on a timer of its own. A socket is only shut down while its connection is known
// here, and the server forgets it here before it closes the socket.
class PageConnections
{
public:
    using Clock = std::chrono::steady_clock;

    struct Limits
    {
        Clock::duration headers;   // from connecting to a request's last header line
        Clock::duration keepAlive; // from the end of one request to the next one's headers
        size_t maxWaiting;         // connections waiting for headers at once
    };

    explicit PageConnections (Limits);
    ~PageConnections();

    // A handle for the server to keep with the connection.
    void* opened (int socket);
    void closed (void* connection);
    void requestLineRead (void* connection);
    void requestBegan (void* connection);
    void requestEnded (void* connection);

    // Shuts down every waiting connection past its deadline.
    void cutOverdue();

    size_t count() const;
    // Connections cut so far, for tests and diagnostics.
    size_t cutCount() const;

private:
    struct Connection;
    void cut (Connection&);

    const Limits limits;
    mutable std::mutex lock;
    std::vector<std::unique_ptr<Connection>> connections;
    size_t cuts = 0;
};
} // namespace vantoli
