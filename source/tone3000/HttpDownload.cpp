#include <filesystem>

#include "Http.h"
#include "HttpStream.h"

namespace vantoli::http
{
namespace
{
constexpr int downloadTimeoutMs = 30000;
constexpr int chunkSize = 65536;

bool fail (juce::String* error, const juce::String& message)
{
    if (error != nullptr)
        *error = message;
    return false;
}

bool failRemovingPartial (const juce::File& partial, juce::String* error, const juce::String& message)
{
    partial.deleteFile();
    return fail (error, message);
}

// Replaces `destination` with `partial` in one step where the file system allows it, so
// that the destination is never missing while a finished download moves into place.
bool moveIntoPlace (const juce::File& partial, const juce::File& destination)
{
    std::error_code failure;
    std::filesystem::rename (partial.getFullPathName().toStdString(),
                             destination.getFullPathName().toStdString(), failure);
    return ! failure;
}
// Streams everything into `partial`, closing it before returning. Empty on success, else
// the message to fail with.
juce::String copyToFile (juce::InputStream& stream,
                         const juce::File& partial,
                         juce::int64 announced,
                         const Progress& progress,
                         std::atomic<bool>* cancel,
                         juce::int64& received)
{
    juce::FileOutputStream out (partial);
    if (! out.openedOk())
        return "Could not write to " + partial.getFullPathName();

    juce::HeapBlock<char> buffer (chunkSize);

    while (! stream.isExhausted())
    {
        if (cancel != nullptr && cancel->load())
            return "Download cancelled";

        const auto got = stream.read (buffer.get(), chunkSize);
        if (got < 1)
            break;

        if (! out.write (buffer.get(), (size_t) got))
            return "Ran out of disk space while downloading";

        received += got;
        if (progress)
            progress (received, announced);
    }

    out.flush();
    if (out.getStatus().failed())
        return "Ran out of disk space while downloading";

    return {};
}
} // namespace

bool downloadToFile (const juce::String& url,
                     const juce::File& destination,
                     const juce::String& bearerToken,
                     const Progress& progress,
                     std::atomic<bool>* cancel,
                     juce::String* error)
{
    const auto address = juce::URL::createWithoutParsing (url);

    if (const auto problem = detail::addressProblem (address, bearerToken); problem.isNotEmpty())
        return fail (error, problem);

    juce::StringArray lines;
    if (bearerToken.isNotEmpty())
        lines.add ("Authorization: Bearer " + bearerToken);
    lines.add ("User-Agent: " + userAgent());

    int status = 0;
    auto stream = detail::openStream (address, detail::headerLines (lines), downloadTimeoutMs, "GET", status);
    if (stream == nullptr)
        return fail (error, "Could not reach " + address.getDomain());

    if (status == 401)
        return fail (error, juce::String::fromUTF8 ("Not authorised to download this model \xe2\x80\x94 sign in to TONE3000 again."));
    if (status < 200 || status > 299)
        return fail (error, "Download failed (HTTP " + juce::String (status) + ")");

    destination.getParentDirectory().createDirectory();
    const auto partial = destination.getSiblingFile (destination.getFileName() + ".part");
    partial.deleteFile();
    const auto announced = stream->getTotalLength();

    juce::int64 received = 0;
    if (const auto problem = copyToFile (*stream, partial, announced, progress, cancel, received);
        problem.isNotEmpty())
        return failRemovingPartial (partial, error, problem);

    if (received == 0)
        return failRemovingPartial (partial, error, "The server returned an empty file");

    if (announced >= 1 && announced != received)
        return failRemovingPartial (partial, error,
                                    "Download was incomplete (" + juce::String (received) + " of "
                                        + juce::String (announced) + " bytes)");

    // Without an announced length only the transfer itself can tell a cut-off download
    // (a chunked answer missing its last chunk) from a complete one.
    if (announced < 1 && stream->isError())
        return failRemovingPartial (partial, error,
                                    "Download was incomplete (the connection ended after "
                                        + juce::String (received) + " bytes)");

    if (! moveIntoPlace (partial, destination))
        return failRemovingPartial (partial, error, "Could not move the finished download into place");

    return true;
}
} // namespace vantoli::http
