#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <juce_core/juce_core.h>

namespace vantoli::test
{
// A cpp-httplib server on 127.0.0.1 at a port the system picks, answering on its own
// thread. Routes are added through `routes` before the server starts.
class LoopbackServer
{
public:
    explicit LoopbackServer (const std::function<void (httplib::Server&)>& routes)
    {
        routes (server);
        // Counted before the answer goes out, so a client that has its answer sees the count.
        server.set_pre_routing_handler ([this] (const httplib::Request&, httplib::Response&)
        {
            ++requestCount;
            return httplib::Server::HandlerResponse::Unhandled;
        });
        port = server.bind_to_any_port ("127.0.0.1");
        thread = std::thread ([this] { server.listen_after_bind(); });
        while (! server.is_running())
            std::this_thread::yield();
    }

    ~LoopbackServer()
    {
        server.stop();
        thread.join();
    }

    juce::String url (const juce::String& path) const
    {
        return "http://127.0.0.1:" + juce::String (port) + path;
    }

    juce::String origin() const { return url ({}); }

    std::atomic<int> requestCount { 0 };

private:
    httplib::Server server;
    int port = 0;
    std::thread thread;
};

// A port on 127.0.0.1 that nothing listens on: bound by the system, then released.
inline int closedLoopbackPort()
{
    const int fd = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof (address);
    ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address));
    ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length);
    ::close (fd);
    return ntohs (address.sin_port);
}

// A listening socket on 127.0.0.1 at a port the system chooses, which goes to `port`.
inline int listenOnLoopback (int backlog, int& port)
{
    const int listener = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t length = sizeof (address);
    ::bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address));
    ::listen (listener, backlog);
    ::getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length);
    port = ntohs (address.sin_port);
    return listener;
}

// Accepts every connection on 127.0.0.1 and never answers: a server that hangs. Counts
// the connections; they close when the server goes.
class SilentServer
{
public:
    SilentServer()
    {
        listener = listenOnLoopback (8, port);
        thread = std::thread ([this] {
            for (;;)
            {
                const int connection = ::accept (listener, nullptr, nullptr);
                if (connection < 0)
                    return;
                const std::lock_guard<std::mutex> guard (lock);
                connections.push_back (connection);
                ++connectionCount;
            }
        });
    }

    ~SilentServer()
    {
        ::shutdown (listener, SHUT_RDWR);
        thread.join();
        ::close (listener);
        for (const int connection : connections)
            ::close (connection);
    }

    juce::String url (const juce::String& path) const
    {
        return "http://127.0.0.1:" + juce::String (port) + path;
    }

    juce::String origin() const { return url ({}); }

    std::atomic<int> connectionCount { 0 };

private:
    int listener = -1;
    int port = 0;
    std::thread thread;
    std::mutex lock;
    std::vector<int> connections;
};

// Accepts one connection on 127.0.0.1, keeps the request exactly as it arrived (header
// lines in their order) and answers with `reply` verbatim.
class RawOnceServer
{
public:
    explicit RawOnceServer (std::string replyToSend) : reply (std::move (replyToSend))
    {
        listener = listenOnLoopback (1, port);
        thread = std::thread ([this] { serveOnce(); });
    }

    ~RawOnceServer()
    {
        ::shutdown (listener, SHUT_RDWR);
        if (thread.joinable())
            thread.join();
        ::close (listener);
    }

    juce::String url (const juce::String& path) const
    {
        return "http://127.0.0.1:" + juce::String (port) + path;
    }

    // The request as received; waits for the one exchange to end.
    const std::string& receivedRequest()
    {
        if (thread.joinable())
            thread.join();
        return request;
    }

private:
    void serveOnce()
    {
        const int connection = ::accept (listener, nullptr, nullptr);
        if (connection < 0)
            return;

        char buffer[4096];
        while (true)
        {
            const auto headerEnd = request.find ("\r\n\r\n");
            if (headerEnd != std::string::npos && request.size() >= headerEnd + 4 + announcedBodyLength())
                break;
            const auto got = ::recv (connection, buffer, sizeof (buffer), 0);
            if (got <= 0)
                break;
            request.append (buffer, (size_t) got);
        }

        ::send (connection, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::shutdown (connection, SHUT_RDWR);
        ::close (connection);
    }

    size_t announcedBodyLength() const
    {
        const auto lower = juce::String (request).toLowerCase();
        const auto at = lower.indexOf ("\r\ncontent-length:");
        return at < 0 ? 0 : (size_t) lower.substring (at + 17).getIntValue();
    }

    std::string reply;
    std::string request;
    int listener = -1;
    int port = 0;
    std::thread thread;
};
} // namespace vantoli::test
