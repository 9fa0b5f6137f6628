/*
 * Downloads one URL into a file by running a detail::exchange whose body goes to a PartialFileSink
 * writing a ".part" sibling. That file is renamed over the destination only when every check has
 * passed. The sink opens the partial file only in begin, and only for a 2xx answer, and records
 * its own failures in `problem`. downloadToFile then chooses one message in a fixed order: the
 * sink's problem, the transfer outcome, a failed close, then checks on the answer itself. On any
 * failure the partial file is deleted when this download created it.
 */
#include <filesystem>

#include "Http.h"
#include "HttpTransfer.h"

namespace vantoli::http
{
namespace
{
constexpr int connectTimeoutMs = 30000;

// Used for a 401 answer; checkAnswer converts it with fromUTF8, so the literal must stay UTF-8.
const char* const notAuthorised = "Not authorised to download this model \xe2\x80\x94 sign in to TONE3000 again.";

// Replaces `destination` with `partial` in one step where the file system allows it, so
// that the destination is never missing while a finished download moves into place.
bool moveIntoPlace (const juce::File& partial, const juce::File& destination)
{
    std::error_code failure;
    std::filesystem::rename (partial.getFullPathName().toStdString(),
                             destination.getFullPathName().toStdString(), failure);
    return ! failure;
}

// Streams a successful answer into the partial file, which it opens only once the
// answer's status says there is a file to write.
class PartialFileSink final : public detail::BodySink
{
public:
    PartialFileSink (juce::File partialFile, const Progress& onChunk)
        : partial (std::move (partialFile)), progress (onChunk)
    {
    }

    bool begin (int status, juce::int64 announcedLength) override
    {
        // A non-2xx status returns false, so the exchange stops reading and reports the hop as
        // answered; the status then reaches checkAnswer and no partial file is opened.
        if (status < 200 || status > 299)
            return false;
        announced = announcedLength;
        (void) partial.getParentDirectory().createDirectory();
        (void) partial.deleteFile(); // a leftover of an interrupted download
        out = std::make_unique<juce::FileOutputStream> (partial);
        // Set before openedOk is checked, so a partial file that was created but failed to open is
        // still removed by downloadToFile.
        opened = true;
        if (! out->openedOk())
        {
            out.reset();
            problem = "Could not write to " + partial.getFullPathName();
            return false;
        }
        return true;
    }

    bool write (const char* data, size_t size) override
    {
        // Only reached after begin returned true, so `out` is open here.
        if (! out->write (data, size))
        {
            problem = "Ran out of disk space while downloading";
            return false;
        }
        received += (juce::int64) size;
        // `announced` is whatever curl reported for this answer, -1 when curl gave no length.
        if (progress)
            progress (received, announced);
        return true;
    }

    // Flushes and closes the file; false when the last bytes could not be written.
    bool close()
    {
        // No file was opened (an answer without a body, or a declined status), so there is nothing
        // to flush and close reports success.
        if (out == nullptr)
            return true;
        out->flush();
        const auto ok = out->getStatus().wasOk();
        out.reset();
        // An earlier, more specific problem is kept.
        if (! ok && problem.isEmpty())
            problem = "Ran out of disk space while downloading";
        return ok;
    }

    const juce::File partial;
    bool opened = false; // this download created the partial file
    juce::String problem;

private:
    // A reference to the caller's function: the sink must not outlive the Progress given to it;
    // downloadToFile keeps both on its stack.
    const Progress& progress;
    std::unique_ptr<juce::FileOutputStream> out;
    juce::int64 received = 0;
    juce::int64 announced = -1;
};

// Turns a failed outcome into a message naming the host of the hop that failed; for example
// tooLarge under forCapture limits reads "... is larger than 64 MiB".
juce::String failureText (const detail::Result& result, const Limits& limits)
{
    using detail::Outcome;
    const auto& host = result.host;
    switch (result.outcome)
    {
        case Outcome::refused:   return result.problem;
        case Outcome::tooLarge:  return "The download from " + host + " is larger than " + sizeText (limits.maxBytes);
        case Outcome::timedOut:  return "The download from " + host + " did not finish within " + durationText (limits.deadlineMs);
        case Outcome::stalled:   return "The download from " + host + " stalled";
        case Outcome::cancelled: return "Download cancelled";
        case Outcome::cutShort:
            // With 1000 bytes announced and 600 received this reads "600 of 1000 bytes"; without
            // an announced length it gives only the received count.
            if (result.announced >= 1)
                return "Download was incomplete (" + juce::String (result.received) + " of "
                       + juce::String (result.announced) + " bytes)";
            return "Download was incomplete (the connection ended after " + juce::String (result.received) + " bytes)";
        // These fall through to the generic message. sinkFailed comes only from a failed write,
        // which has already set sink.problem, so downloadToFile reports that message before it
        // gets here.
        case Outcome::answered:
        case Outcome::noAnswer:
        case Outcome::tooManyRedirects:
        case Outcome::stoppedAtRedirect:
        case Outcome::sinkFailed: break;
    }
    return "Could not reach " + host;
}

// Empty when the answered download is complete, else why not.
juce::String checkAnswer (const detail::Result& result)
{
    // 401 is checked before the general range so that it gets its own message.
    if (result.status == 401)
        return juce::String::fromUTF8 (notAuthorised);
    if (result.status < 200 || result.status > 299)
        return "Download failed (HTTP " + juce::String (result.status) + ")";
    if (result.received == 0)
        return "The server returned an empty file";
    // An announced length below 1 means none, so then only an empty body is rejected.
    if (result.announced >= 1 && result.announced != result.received)
        return "Download was incomplete (" + juce::String (result.received) + " of " + juce::String (result.announced)
               + " bytes)";
    return {};
}
} // namespace

bool downloadToFile (const juce::String& url,
                     const juce::File& destination,
                     const juce::String& bearerToken,
                     const Progress& progress,
                     const std::atomic<bool>* cancel,
                     juce::String* error,
                     const Channel& channel)
{
    detail::Exchange exchange;
    exchange.url = url;
    exchange.bearerToken = bearerToken;
    exchange.headers.add ("User-Agent: " + userAgent());
    exchange.connectTimeoutMs = connectTimeoutMs;
    exchange.channel = channel;
    exchange.cancel = cancel;

    // "amp.json" downloads through "amp.json.part" in the same directory, so the final rename
    // never crosses directories.
    PartialFileSink sink (destination.getSiblingFile (destination.getFileName() + ".part"), progress);
    const auto result = detail::exchange (exchange, sink);
    // Closed before the result is judged so that the last buffered bytes reach the disk and a
    // failure to write them counts.
    const auto closed = sink.close();

    juce::String problem;
    // The sink's own message comes first because it explains a sinkFailed or refused-looking
    // outcome better than the transfer's.
    if (sink.problem.isNotEmpty())
        problem = sink.problem;
    else if (result.outcome != detail::Outcome::answered)
        problem = failureText (result, channel.limits);
    else if (! closed)
        problem = "Ran out of disk space while downloading";
    else
        problem = checkAnswer (result);

    // The rename happens only when nothing failed, so a failed download never touches the
    // destination.
    if (problem.isEmpty() && ! moveIntoPlace (sink.partial, destination))
        problem = "Could not move the finished download into place";

    if (problem.isEmpty())
        return true;

    // Only a partial file this call opened is deleted; a leftover .part from an earlier run stays
    // when begin never ran.
    if (sink.opened)
        (void) sink.partial.deleteFile();
    if (error != nullptr)
        *error = problem;
    return false;
}
} // namespace vantoli::http
