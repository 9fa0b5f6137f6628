// The page server under clients that try to hold it: headers sent a line at a time, floods
// of headers, crowds of connections and of event streams. Whatever they do, the page
// answers a real request promptly, memory stays bounded and stop() returns at once. The
// figures measured go to the test's output ("figure: ...").
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <functional>
#include <iostream>
#include <memory>
#include <thread>

#include <sys/resource.h>

#include "PageServer.h"
#include "RawSocket.h"

using namespace vantoli;
using vantoli::testing::RawSocket;

namespace
{
#ifdef VANTOLI_SANITIZED
// Upper bound, in MiB, on resident-memory growth allowed per crowd case; the sanitized build gets
// a much larger one because sanitizers enlarge memory use.
constexpr double crowdMemoryBoundMiB = 1024.0;
#else
constexpr double crowdMemoryBoundMiB = 128.0;
#endif

using Clock = std::chrono::steady_clock;

// duration<double> turns the elapsed time into fractional seconds, e.g. 1500 ms gives 1.5.
double secondsSince (Clock::time_point start) { return std::chrono::duration<double> (Clock::now() - start).count(); }

// Reads /proc/self/statm, whose second field is the resident page count, and scales it by the page
// size. If the file can't be opened or both fields can't be parsed, the result is 0, so a growth
// figure built from it is then 0 too.
size_t residentBytes()
{
    // `pages` is read only to reach the second field.
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose (statm);
    }
    // E.g. 10000 resident pages of 4096 bytes give 40960000 bytes.
    return (size_t) resident * (size_t) sysconf (_SC_PAGESIZE);
}

void report (const std::string& what, double value, const char* unit)
{
    // std::endl flushes each line, so figures already reported still show if a later check stops
    // the test.
    std::cout << "figure: " << what << ": " << value << " " << unit << std::endl;
}

// A real request of the page, as its web view makes it: seconds taken, or -1 when it failed.
double timedPageRequest (const PageServer& server)
{
    httplib::Client client ("127.0.0.1", server.getPort());
    // Ten-second timeouts keep a stuck server from hanging the test, while still letting a slow
    // answer exceed the 5 s checks so it is measured and fails.
    client.set_connection_timeout (10);
    client.set_read_timeout (10);
    const auto start = Clock::now();
    // The token travels in the query, as in the page's own address. A null result (connect or read
    // failure) and any status but 200 both map to -1, which callers catch with EXPECT_GE 0.
    const auto answer = client.Get ("/?token=" + server.getToken());
    return answer && answer->status == 200 ? secondsSince (start) : -1.0;
}

// The Host value the server accepts: loopback address and its port.
std::string own (const PageServer& server) { return "127.0.0.1:" + std::to_string (server.getPort()); }

// Gives only the request line and Host header, without the blank line that ends a head, so callers
// can append headers or leave the head unfinished on purpose.
std::string requestLine (const PageServer& server, const std::string& target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: " + own (server) + "\r\n";
}

// One connection per thread, each given the next bytes of its request every second until
// the server closes it or `giveUp` passes.
struct DrippingClient
{
    // Seconds from connecting until a send failed or the server closed; stays -1 when the client
    // gave up first, which the tests report as "never cut".
    double closedAfter = -1.0;
    // Every byte the server sent on this connection, copied once the loop ends.
    std::string received;
    std::thread thread;

    // `next` is called with step 0, 1, 2 and so on; each result is sent, then the socket is
    // watched up to a second for a close, which paces the client at one step a second. The lambda
    // captures `this`, so the object must stay put until `thread` is joined, and its fields are
    // read only after that join.
    void run (int port, std::function<std::string (int step)> next, std::chrono::seconds giveUp)
    {
        thread = std::thread ([this, port, next, giveUp] {
            const auto start = Clock::now();
            RawSocket socket (port);
            for (int step = 0; Clock::now() - start < giveUp; ++step)
            {
                if (! socket.send (next (step)) || socket.closedWithin (std::chrono::seconds (1)))
                {
                    closedAfter = secondsSince (start);
                    break;
                }
            }
            // Copied after the loop so it includes an answer sent just before the close.
            received = socket.received;
        });
    }
};

// Counts status lines by searching "HTTP/1.1 " again from one past each hit; two pipelined answers
// give 2. A body holding that text would be counted as well.
int answersIn (const std::string& text)
{
    int count = 0;
    for (auto at = text.find ("HTTP/1.1 "); at != std::string::npos; at = text.find ("HTTP/1.1 ", at + 1))
        ++count;
    return count;
}
} // namespace

TEST (PageServerLimits, ClientsSlowWithTheirHeadersAreCutAndThePageStillAnswers)
{
    // Each case says what a held client sends each second, how many hold the server at once, and
    // what is checked once they are cut.
    struct Case
    {
        const char* label;
        int clients;
        double cutBy; // seconds: the server's own bound
        int answers;  // answers a client gets before it is cut
        std::function<std::string (const PageServer&, int step)> next;
    };
    const Case cases[] = {
        { "twenty clients sending a header line a second", 20, 2.0, 0,
          [] (const PageServer& s, int step) {
              // Step 0 sends a complete request line and Host but no blank line; each later step
              // adds one header, so the head never ends.
              return step == 0 ? requestLine (s, "/?token=" + s.getToken()) : "X-Slow-" + std::to_string (step) + ": 1\r\n";
          } },
        { "a client sending its request line a byte a second", 1, 2.0, 0,
          [] (const PageServer& s, int step) {
              const auto line = requestLine (s, "/?token=" + s.getToken());
              // The step modulo the line length walks the line one byte a second; step 5 sends its
              // sixth character.
              return line.substr ((size_t) step % line.size(), 1);
          } },
        { "a client that connects and says nothing", 1, 2.0, 0, [] (const PageServer&, int) { return std::string(); } },
        { "a client with the token, slow with its second request", 1, 2.0 + 3.0, 1,
          [] (const PageServer& s, int step) {
              // Step 0 sends a complete request for plugin.css, which is answered, plus the
              // unfinished head of a second request without the token; later steps drip headers
              // into that second head. Hence one answer is expected and the bound is widened by
              // three seconds.
              return step == 0 ? requestLine (s, "/plugin.css?token=" + s.getToken()) + "\r\n" + requestLine (s, "/plugin.js")
                               : "X-Slow-" + std::to_string (step) + ": 1\r\n";
          } },
    };
    for (const auto& c : cases)
    {
        // A fresh server per case, so cut counts and leftover connections from one case can't
        // reach the next.
        PageServer server;
        ASSERT_TRUE (server.start());
        std::vector<DrippingClient> clients ((size_t) c.clients);
        // The 12 s give-up ends every client even if the server never cuts it; closedAfter then
        // stays -1 and the check below fails. The captured references stay valid because every
        // thread is joined within this iteration.
        for (auto& client : clients)
            client.run (server.getPort(), [&server, &c] (int step) { return c.next (server, step); }, std::chrono::seconds (12));

        // 1.5 s lets the clients connect and start dripping, so the real request meets connections
        // already being held.
        std::this_thread::sleep_for (std::chrono::milliseconds (1500));
        const auto pageTook = timedPageRequest (server);
        EXPECT_GE (pageTook, 0.0) << c.label;
        EXPECT_LT (pageTook, 5.0) << c.label << ": goal 1 s";
        report (std::string (c.label) + ", a real request answered in", pageTook, "s");

        double slowest = 0;
        for (auto& client : clients)
        {
            client.thread.join();
            EXPECT_GE (client.closedAfter, 0.0) << c.label << ": never cut";
            // Three seconds over the server's bound, e.g. 5 s for the 2 s cases, cover the
            // one-second polling of each client.
            EXPECT_LT (client.closedAfter, c.cutBy + 3.0) << c.label;
            EXPECT_EQ (answersIn (client.received), c.answers) << c.label << "\n" << client.received;
            slowest = std::max (slowest, client.closedAfter);
        }
        report (std::string (c.label) + ", cut after at most", slowest, "s");
        // A lower bound, so cuts of other connections don't fail it.
        EXPECT_GE (server.cutConnectionCount(), (size_t) c.clients) << c.label;
    }
}

TEST (PageServerLimits, AKeptAliveRequestThatBeganAsItsTimeRanOutIsAnswered)
{
    // A browser reuses its connection just as the server's keep-alive time ends: the next
    // request's line is in before the end, its last header after. Cutting it there would
    // lose a request the page already counts as sent.
    PageServer server;
    ASSERT_TRUE (server.start());
    RawSocket socket (server.getPort());
    const auto request = requestLine (server, "/plugin.css?token=" + server.getToken());
    // The first request is complete, so it is answered and the connection is kept open.
    ASSERT_TRUE (socket.send (request + "\r\n"));
    // 2.8 s idle after that answer; the connection must stay open.
    EXPECT_FALSE (socket.closedWithin (std::chrono::milliseconds (2800)));
    // The second request's line and Host arrive without the blank line, just before the idle time
    // would run out.
    ASSERT_TRUE (socket.send (request));
    // 0.7 s more, 3.5 s since the first request: the head already begun must hold the connection
    // open.
    EXPECT_FALSE (socket.closedWithin (std::chrono::milliseconds (700)));
    ASSERT_TRUE (socket.send ("\r\n"));
    // The blank line finishing the head was just sent; this only waits up to half a second for the
    // answer, so its result is ignored.
    socket.closedWithin (std::chrono::milliseconds (500));
    EXPECT_EQ (answersIn (socket.received), 2) << socket.received;
    // Neither request may count as a cut connection.
    EXPECT_EQ (server.cutConnectionCount(), 0u);
}

TEST (PageServerLimits, HeaderFloodsAreRefusedWithMemoryBounded)
{
    // E.g. count 2 gives "X-Flood-0: 1\r\nX-Flood-1: 1\r\n", without the blank line that ends the
    // head.
    const auto manyHeaders = [] (int count) {
        std::string headers;
        for (int i = 0; i < count; ++i)
            headers += "X-Flood-" + std::to_string (i) + ": 1\r\n";
        return headers;
    };
    struct Case
    {
        const char* label;
        std::function<std::string (const PageServer&)> request;
    };
    // Each case is oversized in one way: header count, one header's length, the target's length or
    // a cookie's length. Every one must be refused.
    const Case cases[] = {
        { "five thousand short headers", [&] (const PageServer& s) { return requestLine (s, "/?token=" + s.getToken()) + manyHeaders (5000) + "\r\n"; } },
        { "seventy short headers", [&] (const PageServer& s) { return requestLine (s, "/?token=" + s.getToken()) + manyHeaders (70) + "\r\n"; } },
        { "a header of one mebibyte",
          [] (const PageServer& s) { return requestLine (s, "/?token=" + s.getToken()) + "X-Big: " + std::string (1 << 20, 'a') + "\r\n\r\n"; } },
        { "a request target of 64 KiB",
          [] (const PageServer& s) { return requestLine (s, "/?token=" + s.getToken() + "&pad=" + std::string (64 << 10, 'a')) + "\r\n"; } },
        { "a cookie of 100 KiB",
          [] (const PageServer& s) { return requestLine (s, "/") + "Cookie: " + s.getCookieName() + "=" + std::string (100 << 10, 'a') + "\r\n\r\n"; } },
    };
    PageServer server;
    ASSERT_TRUE (server.start());
    // Baseline taken after start(), so the server's own setup isn't counted as growth.
    const auto before = residentBytes();
    for (const auto& c : cases)
    {
        const auto request = c.request (server);
        std::vector<std::unique_ptr<RawSocket>> flood;
        // Fifty connections per case, 250 over the five cases, the number named in the reported
        // figure.
        for (int i = 0; i < 50; ++i)
        {
            flood.push_back (std::make_unique<RawSocket> (server.getPort()));
            // The send result is not checked, since the server may close before the whole request
            // is written.
            flood.back()->send (request);
        }
        for (auto& socket : flood)
        {
            // The server, not the test, must close every flooding connection within 5 s.
            EXPECT_TRUE (socket->closedWithin (std::chrono::seconds (5))) << c.label;
            // Refused, or cut off before any answer: never served.
            EXPECT_TRUE (socket->received.empty() || socket->received.rfind ("HTTP/1.1 4", 0) == 0) << c.label << ": " << socket->received.substr (0, 40);
        }
        // After every case the page must still answer within 5 s.
        const auto pageTook = timedPageRequest (server);
        EXPECT_GE (pageTook, 0.0) << c.label;
        EXPECT_LT (pageTook, 5.0) << c.label;
    }
    // std::min keeps the subtraction from wrapping when memory shrank, giving 0; dividing by 1 <<
    // 20 turns bytes into MiB.
    const auto growth = (double) (residentBytes() - std::min (before, residentBytes())) / (1 << 20);
    report ("resident memory grown by 250 flooding requests", growth, "MiB");
    EXPECT_LT (growth, 64.0);
    // The seventy-header request sent alone must be answered with status 431, seen in the answer's
    // first twelve characters.
    const auto refused = vantoli::testing::rawExchange (server.getPort(), requestLine (server, "/?token=" + server.getToken()) + manyHeaders (70) + "\r\n");
    EXPECT_EQ (refused.substr (0, 12), "HTTP/1.1 431") << "more headers than any browser sends";
}

TEST (PageServerLimits, ACrowdOfConnectionsOrStreamsHoldsNeitherThePageNorStop)
{
    // Each crowd connection needs a descriptor in this process, and the server's end needs more.
    // The soft limit is raised to 2400 only when the hard limit allows it.
    rlimit files {};
    getrlimit (RLIMIT_NOFILE, &files);
    if (files.rlim_cur < 2400 && files.rlim_max >= 2400)
    {
        files.rlim_cur = 2400;
        setrlimit (RLIMIT_NOFILE, &files);
    }
    getrlimit (RLIMIT_NOFILE, &files);
    // Below 1300 descriptors the 1000-connection cases cannot gather, so the test stops here.
    ASSERT_GE (files.rlim_cur, 1300u) << "the crowd needs the descriptors";

    struct Case
    {
        const char* label;
        int connections;
        std::function<std::string (const PageServer&)> sends;
    };
    // "Half-sent" leaves the head unfinished; the "unread" cases never read their answers or
    // streams, so the server's writes to them back up.
    const Case cases[] = {
        { "1000 silent connections", 1000, [] (const PageServer&) { return std::string(); } },
        { "1000 half-sent requests with the token", 1000, [] (const PageServer& s) { return requestLine (s, "/?token=" + s.getToken()); } },
        { "1000 requests without the token", 1000, [] (const PageServer& s) { return requestLine (s, "/plugin.js") + "\r\n"; } },
        { "1000 requests with the token, their answers unread", 1000,
          [] (const PageServer& s) { return requestLine (s, "/plugin.js?token=" + s.getToken()) + "\r\n"; } },
        { "50 event streams without the token", 50, [] (const PageServer& s) { return requestLine (s, "/__vantoli/events") + "\r\n"; } },
        { "50 event streams with the token, unread", 50,
          [] (const PageServer& s) { return requestLine (s, "/__vantoli/events?token=" + s.getToken()) + "\r\n"; } },
    };
    for (const auto& c : cases)
    {
        // Held by unique_ptr so reset() at the end destroys each server before the next case's
        // server starts, with stop() timed apart from destruction.
        auto server = std::make_unique<PageServer>();
        ASSERT_TRUE (server->start());
        const auto before = residentBytes();
        const auto bytes = c.sends (*server);
        // The crowd gathers while the page is asked for.
        std::vector<std::unique_ptr<RawSocket>> crowd;
        std::atomic<int> gathered { 0 };
        // The crowd gathers on its own thread, so the page request below runs while connections
        // are still arriving. `crowd` is touched only by that thread until the join.
        std::thread gathering ([&] {
            for (int i = 0; i < c.connections; ++i)
            {
                crowd.push_back (std::make_unique<RawSocket> (server->getPort()));
                crowd.back()->send (bytes);
                ++gathered;
            }
        });
        // Waits until half have connected, e.g. 500 of 1000 or 25 of 50, so the measured request
        // meets a crowd already there.
        while (gathered < c.connections / 2)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        const auto pageTook = timedPageRequest (*server);
        gathering.join();
        // After the join every crowd connection must still be connected.
        for (size_t i = 0; i < crowd.size(); ++i)
            ASSERT_TRUE (crowd[i]->isConnected()) << c.label << ", connection " << i;
        // Events pile up for streams nobody reads.
        const juce::var big (juce::String::repeatedString ("x", 64 << 10));
        for (int i = 0; i < 40; ++i)
            server->emitToPage ("params", big);
        EXPECT_GE (timedPageRequest (*server), 0.0) << c.label << ", once the crowd is all there";

        EXPECT_GE (pageTook, 0.0) << c.label;
        EXPECT_LT (pageTook, 5.0) << c.label << ": goal 1 s";
        report (std::string (c.label) + ", a real request answered in", pageTook, "s");
        // Even with fifty stream requests, no more than maxStreams streams are open.
        EXPECT_LE (server->openStreamCount(), (int) PageServer::maxStreams) << c.label;
        const auto growth = (double) (residentBytes() - std::min (before, residentBytes())) / (1 << 20);
        report (std::string (c.label) + ", resident memory grown by", growth, "MiB");
        EXPECT_LT (growth, crowdMemoryBoundMiB) << c.label;

        // stop() is timed alone, with the crowd still connected and events still queued.
        const auto stopping = Clock::now();
        server->stop();
        const auto stopTook = secondsSince (stopping);
        report (std::string (c.label) + ", stop() took", stopTook, "s");
        EXPECT_LT (stopTook, 5.0) << c.label << ": goal 1 s";
        // stop() leaves no stream open.
        EXPECT_EQ (server->openStreamCount(), 0);
        // Destroys this server before the next case starts another.
        server.reset();
    }
}

TEST (PageServerLimits, StreamsBeyondTheBoundCloseTheOldest)
{
    PageServer server;
    ASSERT_TRUE (server.start());
    std::vector<std::unique_ptr<RawSocket>> streams;
    // Three more streams than the bound, opened one after another.
    for (size_t i = 0; i < PageServer::maxStreams + 3; ++i)
    {
        streams.push_back (std::make_unique<RawSocket> (server.getPort()));
        streams.back()->send (requestLine (server, "/__vantoli/events?token=" + server.getToken()) + "\r\n");
        // The 200 ms wait lets this stream's answer head arrive before the next one opens, which
        // fixes the order in which the server sees them.
        streams.back()->closedWithin (std::chrono::milliseconds (200)); // its head arrives
        EXPECT_EQ (streams.back()->received.rfind ("HTTP/1.1 200", 0), 0u) << i;
    }
    // The count stays at the bound after three more streams were opened.
    EXPECT_EQ (server.openStreamCount(), (int) PageServer::maxStreams);
    for (size_t i = 0; i < streams.size(); ++i)
    {
        // The three opened first get 3 s to be closed; the rest are watched only 100 ms and must
        // stay open.
        const bool closed = streams[i]->closedWithin (std::chrono::milliseconds (i < 3 ? 3000 : 100));
        EXPECT_EQ (closed, i < 3) << "stream " << i << ": the three oldest are closed, the newest stay";
    }
    // The probe must reach every stream still open.
    server.emitToPage ("probe", juce::var (1));
    for (size_t i = 3; i < streams.size(); ++i)
    {
        streams[i]->closedWithin (std::chrono::milliseconds (300));
        // An event goes out as one "data:" line of JSON with name and payload, ended by a blank
        // line.
        EXPECT_NE (streams[i]->received.find ("data: {\"name\":\"probe\",\"payload\":1}\n\n"), std::string::npos) << i;
    }
}

TEST (PageServerLimits, AnIdleStreamIsKeptAliveWhichFindsAReaderThatIsGone)
{
    PageServer server;
    ASSERT_TRUE (server.start());
    {
        // Closed at the end of this block, without the client sending anything more.
        RawSocket stream (server.getPort());
        stream.send (requestLine (server, "/__vantoli/events?token=" + server.getToken()) + "\r\n");
        // 2.6 s with nothing to send: the stream must stay open and get at least one ": idle"
        // comment line.
        EXPECT_FALSE (stream.closedWithin (std::chrono::milliseconds (2600)));
        EXPECT_NE (stream.received.find (": idle\n\n"), std::string::npos) << stream.received;
        // An open stream counts as the page showing.
        EXPECT_TRUE (server.isPageShowing());
    }
    // Closed by the client while nothing was sent: the next idle comment finds it gone.
    const auto start = Clock::now();
    // Polls every 50 ms for up to 10 s until the server drops the stream.
    while (server.isPageShowing() && secondsSince (start) < 10)
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    EXPECT_FALSE (server.isPageShowing());
    report ("a stream whose reader left without a word is gone after", secondsSince (start), "s");
}
