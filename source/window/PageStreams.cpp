/*
 * Holds the open event streams in a list that the server thread, the message thread and the
 * watcher share under one mutex. Each Stream is a queue of texts that the server drains through a
 * callback answer. When the queue is empty, the reader suspends the connection. open(), publish(),
 * keepAlive() and closeAll() queue text or mark streams closing, collect the suspended connections
 * under the lock and resume them after releasing it. A closing stream's next read fails and ends
 * the request, and ended() then removes the stream and wakes closeAll().
 */
#include "PageStreams.h"

#include <algorithm>
#include <cstring>

#include <microhttpd.h>

namespace vantoli
{
struct PageStreams::Stream
{
    MHD_Connection* connection = nullptr;
    std::deque<std::string> pending;
    size_t sentOfFront = 0; // bytes of pending.front() already read
    // Counts every queued text, including the front one, which is subtracted only once it is fully
    // sent. publish() bounds this total by maxQueuedBytes.
    size_t pendingBytes = 0;
    // When text was last queued; keepAlive() measures idleness from this time.
    Clock::time_point lastText;
    // True while read() has the connection suspended. Whoever clears the flag must resume the
    // connection.
    bool suspended = false;
    // Once set, no more text is queued, and the next read fails.
    bool closing = false;
};

namespace
{
// What the reading of one answer needs: its stream, kept alive until the answer is released.
struct Reader
{
    PageStreams* owner;
    // Keeps the Stream alive after ended() drops it from the list, until MHD releases the answer.
    std::shared_ptr<PageStreams::Stream> stream;
};

// The first text of every stream: the answer's head goes out at once with it, so the
// page knows its stream is open before any event is sent.
constexpr const char* opening = ": open\n\n";
// Lines that begin with a colon are comments to an event-stream reader, so the page sees no event.
constexpr const char* idle = ": idle\n\n";
} // namespace

PageStreams::PageStreams (size_t max, Clock::duration interval) : maxStreams (max), keepAliveInterval (interval) {}

PageStreams::~PageStreams() = default;

std::shared_ptr<PageStreams::Stream> PageStreams::open (MHD_Connection* connection)
{
    // Built before the lock is taken. The opening text is queued, so the first read sends it at
    // once.
    auto stream = std::make_shared<Stream>();
    stream->connection = connection;
    stream->pending.emplace_back (opening);
    stream->pendingBytes = stream->pending.back().size();
    stream->lastText = Clock::now();

    std::vector<MHD_Connection*> toResume;
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (stopping)
            return nullptr;
        size_t open = 0;
        for (auto& s : streams)
            open += s->closing ? 0 : 1;
        // The list is oldest first. For example, with maxStreams 8 and 8 open, the first stream
        // not yet closing is marked closing and woken, the count drops to 7, and the new stream
        // makes 8 again.
        for (auto& s : streams)
        {
            if (open < maxStreams)
                break;
            if (s->closing)
                continue;
            s->closing = true;
            wake (*s, toResume);
            --open;
        }
        streams.push_back (stream);
        // Closing streams stay in the list until ended() removes them, but they are not counted.
        countOpen();
    }
    resume (toResume);
    return stream;
}

MHD_Response* PageStreams::makeAnswer (const std::shared_ptr<Stream>& stream)
{
    auto* reader = new Reader { this, stream };
    // MHD_SIZE_UNKNOWN leaves the answer open-ended. MHD calls readAnswer for up to 4096 bytes at
    // a time and calls releaseAnswer when it is done.
    auto* answer = MHD_create_response_from_callback (MHD_SIZE_UNKNOWN, 4096, &PageStreams::readAnswer, reader, &PageStreams::releaseAnswer);
    // Without an answer MHD never calls releaseAnswer, so the reader is freed here.
    if (answer == nullptr)
        delete reader;
    return answer;
}

ssize_t PageStreams::readAnswer (void* cls, std::uint64_t, char* buffer, size_t max)
{
    auto* reader = static_cast<Reader*> (cls);
    return reader->owner->read (*reader->stream, buffer, max);
}

void PageStreams::releaseAnswer (void* cls) { delete static_cast<Reader*> (cls); }

ssize_t PageStreams::read (Stream& stream, char* buffer, size_t max)
{
    const std::lock_guard<std::mutex> guard (lock);
    // The error code makes MHD end the connection, which ends the request and leads to ended().
    if (stopping || stream.closing)
        return MHD_CONTENT_READER_END_WITH_ERROR;
    if (stream.pending.empty())
    {
        // Suspended under the lock, so that whoever gives the stream text next sees it
        // suspended and resumes it exactly once.
        stream.suspended = true;
        MHD_suspend_connection (stream.connection);
        // No bytes, with the connection suspended; MHD reads again after it is resumed.
        return 0;
    }
    // Copies whole or partial texts. With max 4096 and a 5,000-byte front, this read copies 4096
    // and leaves sentOfFront at 4096; the next read copies the last 904 bytes and pops the text.
    size_t written = 0;
    while (written < max && ! stream.pending.empty())
    {
        const auto& front = stream.pending.front();
        const auto part = std::min (max - written, front.size() - stream.sentOfFront);
        std::memcpy (buffer + written, front.data() + stream.sentOfFront, part);
        written += part;
        stream.sentOfFront += part;
        if (stream.sentOfFront == front.size())
        {
            stream.pendingBytes -= front.size();
            stream.pending.pop_front();
            stream.sentOfFront = 0;
        }
    }
    return (ssize_t) written;
}

void PageStreams::ended (const std::shared_ptr<Stream>& stream)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        // A stream that is no longer in the list leaves the list unchanged.
        streams.erase (std::remove (streams.begin(), streams.end(), stream), streams.end());
        countOpen();
    }
    // Notified after the lock is released; closeAll() waits for the list to empty.
    allEnded.notify_all();
}

void PageStreams::publish (const std::string& text)
{
    std::vector<MHD_Connection*> toResume;
    {
        const std::lock_guard<std::mutex> guard (lock);
        const auto now = Clock::now();
        for (auto& stream : streams)
        {
            // A stream whose backlog would pass the bound skips this text. With 8,388,600 bytes
            // queued, a 9-byte text is dropped and an 8-byte one is kept.
            if (stream->closing || stream->pendingBytes + text.size() > maxQueuedBytes)
                continue;
            stream->pending.push_back (text);
            stream->pendingBytes += text.size();
            stream->lastText = now;
            wake (*stream, toResume);
        }
    }
    resume (toResume);
}

void PageStreams::keepAlive()
{
    std::vector<MHD_Connection*> toResume;
    {
        const std::lock_guard<std::mutex> guard (lock);
        const auto now = Clock::now();
        for (auto& stream : streams)
        {
            // Only streams with nothing queued and no text for keepAliveInterval get an idle
            // comment.
            if (stream->closing || ! stream->pending.empty() || now - stream->lastText < keepAliveInterval)
                continue;
            stream->pending.emplace_back (idle);
            stream->pendingBytes += stream->pending.back().size();
            stream->lastText = now;
            wake (*stream, toResume);
        }
    }
    resume (toResume);
}

void PageStreams::closeAll (Clock::duration patience)
{
    std::vector<MHD_Connection*> toResume;
    {
        const std::lock_guard<std::mutex> guard (lock);
        stopping = true;
        for (auto& stream : streams)
        {
            stream->closing = true;
            wake (*stream, toResume);
        }
    }
    resume (toResume);
    std::unique_lock<std::mutex> guard (lock);
    // Returns as soon as ended() has removed every stream, or after `patience` with some still
    // left.
    allEnded.wait_for (guard, patience, [this] { return streams.empty(); });
}

void PageStreams::wake (Stream& stream, std::vector<MHD_Connection*>& toResume)
{
    // A stream that is not suspended needs no resume; its next read sees the new state.
    if (! stream.suspended)
        return;
    stream.suspended = false;
    toResume.push_back (stream.connection);
}

void PageStreams::resume (const std::vector<MHD_Connection*>& connections)
{
    // A suspended connection stays open until it is resumed, and only the one who found
    // it suspended resumes it: the pointers are still good here.
    for (auto* connection : connections)
        MHD_resume_connection (connection);
}

void PageStreams::countOpen()
{
    int open = 0;
    for (auto& stream : streams)
        open += stream->closing ? 0 : 1;
    // Atomic so that openCount() can read it without the lock.
    streamCount = open;
}
} // namespace vantoli
