#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/types.h>

struct MHD_Connection;
struct MHD_Response;

namespace vantoli
{
// The page server's open event streams (text/event-stream answers that never end). None
// holds a thread: a stream with nothing to send suspends its connection, and a stream
// given text resumes it. At most maxStreams are open; a new one closes the oldest. An
// idle stream sends a comment every keepAliveInterval, which finds readers that are gone
// (a suspended connection notices nothing by itself).
//
// open(), ended() and the answer's reading run on the server's thread; publish() on the
// message thread; keepAlive() on the server's timer; closeAll() when the server stops.
class PageStreams
{
public:
    using Clock = std::chrono::steady_clock;

    PageStreams (size_t maxStreams, Clock::duration keepAliveInterval);
    ~PageStreams();

    struct Stream;

    // A stream for this connection and the answer that carries it (which the server
    // queues and then releases); no stream once closeAll() has run.
    std::shared_ptr<Stream> open (MHD_Connection* connection);
    MHD_Response* makeAnswer (const std::shared_ptr<Stream>& stream);
    // The connection's request is over: the stream is gone.
    void ended (const std::shared_ptr<Stream>& stream);

    // Sends text to every open stream. A stream that has stopped reading keeps at most
    // maxQueuedBytes; later text is dropped for it.
    void publish (const std::string& text);
    void keepAlive();

    // Ends every stream and refuses new ones; waits at most `patience` for the server to
    // finish them.
    void closeAll (Clock::duration patience);

    int openCount() const noexcept { return streamCount.load(); }

    static constexpr size_t maxQueuedBytes = 8 << 20;

private:
    static ssize_t readAnswer (void* reader, std::uint64_t position, char* buffer, size_t max);
    static void releaseAnswer (void* reader);
    ssize_t read (Stream& stream, char* buffer, size_t max);
    // Called with the lock held: marks a suspended stream as resumed and adds its
    // connection to `toResume`, which the caller resumes after letting go of the lock.
    static void wake (Stream& stream, std::vector<MHD_Connection*>& toResume);
    static void resume (const std::vector<MHD_Connection*>& connections);
    void countOpen();

    const size_t maxStreams;
    const Clock::duration keepAliveInterval;

    mutable std::mutex lock;
    std::condition_variable allEnded;
    std::vector<std::shared_ptr<Stream>> streams; // oldest first
    bool stopping = false;
    std::atomic<int> streamCount { 0 };
};
} // namespace vantoli
