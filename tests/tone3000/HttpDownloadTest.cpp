/*
 * Tests http::downloadToFile against a local HTTP server whose routes serve a fixed-length body, a
 * chunked body, an endless stream, bodies cut short with and without an announced length, an empty
 * body and any status code. Bytes are expected to go into a ".part" sibling that replaces the
 * destination only once complete; every failure must leave the earlier destination untouched,
 * remove the partial file and give a specific error text. Further tests check progress reports,
 * the headers sent, local write failures, cancelling, refusing to send a token over plain http to
 * another computer, and a raw server sending a cut-short answer in one packet.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "Http.h"
#include "HttpFixtures.h"
#include "LoopbackServer.h"

namespace vantoli
{
namespace
{
// Byte i is (i + offset) * 7 mod 251, so a piece made at an offset matches that range of the whole
// body; three pieces at offsets 0, 50000 and 100000 join into patternBytes (150000). The result
// holds zero bytes, so it must be read back as raw bytes.
std::string patternBytes (size_t count, size_t offset = 0)
{
    std::string bytes (count, '\0');
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<char> ((i + offset) * 7 % 251);
    return bytes;
}

// The sized and chunked routes both deliver 150000 bytes, three pieces of 50000 for the chunked
// one.
constexpr size_t sizedLength = 150000;
constexpr size_t chunkedPieces = 3, chunkedPieceLength = 50000;
const juce::String notAuthorised = juce::String::fromUTF8 (
    "Not authorised to download this model \xe2\x80\x94 sign in to TONE3000 again.");

class HttpDownloadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // createTempFile only picks an unused name; createDirectory turns that name into the
        // test's folder.
        folder = juce::File::createTempFile ("vantoli-download");
        folder.createDirectory();

        server = std::make_unique<test::LoopbackServer> ([this] (httplib::Server& s)
        {
            s.Get ("/sized.nam", [this] (const httplib::Request& req, httplib::Response& res)
            {
                {
                    // Handlers run on the server's thread while the test reads these headers, so
                    // both sides lock the mutex.
                    const std::lock_guard lock (mutex);
                    authorization = req.get_header_value ("Authorization");
                    userAgent = req.get_header_value ("User-Agent");
                }
                res.set_content (patternBytes (sizedLength), "application/octet-stream");
            });
            // No length announced: chunked transfer encoding.
            s.Get ("/chunked.nam", [] (const httplib::Request&, httplib::Response& res)
            {
                res.set_chunked_content_provider ("application/octet-stream",
                                                  [] (size_t offset, httplib::DataSink& sink)
                {
                    // offset is the byte count already sent: after three pieces the stream is
                    // finished.
                    if (offset >= chunkedPieces * chunkedPieceLength)
                        sink.done();
                    else
                        sink.write (patternBytes (chunkedPieceLength, offset).data(), chunkedPieceLength);
                    return true;
                });
            });
            s.Get ("/endless.nam", [] (const httplib::Request&, httplib::Response& res)
            {
                res.set_chunked_content_provider ("application/octet-stream",
                                                  [] (size_t offset, httplib::DataSink& sink)
                {
                    // Never calls done, so only cancelling or a limit can end this download.
                    sink.write (patternBytes (65536, offset).data(), 65536);
                    return true;
                });
            });
            // Announces 1000 bytes, sends 600 and drops the connection.
            s.Get ("/short.nam", [] (const httplib::Request&, httplib::Response& res)
            {
                res.set_content_provider (1000, "application/octet-stream",
                                          [] (size_t offset, size_t, httplib::DataSink& sink)
                {
                    // The second call, at offset 600, returns false, dropping the connection with
                    // 400 announced bytes unsent.
                    if (offset > 0)
                        return false;
                    sink.write (patternBytes (600).data(), 600);
                    return true;
                });
            });
            // No length announced, and the connection drops before the last chunk.
            s.Get ("/cut-chunked.nam", [] (const httplib::Request&, httplib::Response& res)
            {
                res.set_chunked_content_provider ("application/octet-stream",
                                                  [] (size_t offset, httplib::DataSink& sink)
                {
                    // Drops the connection after two pieces, 100000 bytes, with no final chunk,
                    // which the expected error reports.
                    if (offset >= 2 * chunkedPieceLength)
                        return false;
                    sink.write (patternBytes (chunkedPieceLength, offset).data(), chunkedPieceLength);
                    return true;
                });
            });
            s.Get ("/empty.nam", [] (const httplib::Request&, httplib::Response& res)
            {
                res.set_content ("", "application/octet-stream");
            });
            s.Get (R"(/status/(\d+))", [] (const httplib::Request& req, httplib::Response& res)
            {
                // The status is taken from the path; the JSON body must not be saved as a capture.
                res.status = std::stoi (req.matches[1]);
                res.set_content (R"({"error":"no"})", "application/json");
            });
        });
    }

    void TearDown() override
    {
        // The server stops before the folder is deleted.
        server.reset();
        folder.deleteRecursively();
    }

    // Plain http to this computer, as for a service here; capture limits.
    http::Channel local() const { return test::channelFor (server->origin(), http::Limits::forCapture()); }

    juce::File partialOf (const juce::File& destination) const
    {
        // Where downloadToFile is expected to stage bytes: the destination's name with ".part"
        // appended, in the same folder.
        return destination.getSiblingFile (destination.getFileName() + ".part");
    }

    std::unique_ptr<test::LoopbackServer> server;
    juce::File folder;
    std::mutex mutex;
    std::string authorization, userAgent;
};

std::string contentOf (const juce::File& file)
{
    juce::MemoryBlock block;
    // Raw bytes, keeping the zero bytes that a text read would not preserve.
    file.loadFileAsData (block);
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}
} // namespace

TEST_F (HttpDownloadTest, CompleteDownloadsReplaceTheDestinationAndReportProgress)
{
    struct Case { const char* path; std::string expected; juce::int64 announced; };
    std::string chunked;
    for (size_t i = 0; i < chunkedPieces; ++i)
        chunked += patternBytes (chunkedPieceLength, i * chunkedPieceLength);
    const Case cases[] = {
        { "/sized.nam", patternBytes (sizedLength), (juce::int64) sizedLength },
        { "/chunked.nam", chunked, -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        const auto destination = folder.getChildFile ("capture.nam");
        // Old text in the destination proves that a complete download replaces it.
        destination.replaceWithText ("the previous capture");
        // A leftover from an interrupted download must not end up in front of the new bytes.
        partialOf (destination).replaceWithText ("stale partial bytes");

        std::vector<std::pair<juce::int64, juce::int64>> calls;
        juce::String error;
        const bool ok = http::downloadToFile (server->url (c.path), destination, {},
                                              [&] (juce::int64 received, juce::int64 announced)
                                              { calls.emplace_back (received, announced); },
                                              nullptr, &error, local());
        ASSERT_TRUE (ok) << error;
        EXPECT_TRUE (error.isEmpty());
        EXPECT_EQ (contentOf (destination), c.expected);
        EXPECT_FALSE (partialOf (destination).exists());

        // At least two reports, so growth between calls can be checked.
        ASSERT_GE (calls.size(), 2u);
        for (size_t i = 0; i < calls.size(); ++i)
        {
            // A chunked answer gives an announced value below 1 in every report; a sized one
            // carries 150000 in every report.
            EXPECT_EQ (calls[i].second < 1, c.announced < 1);
            if (c.announced >= 1)
            {
                EXPECT_EQ (calls[i].second, c.announced);
            }
            if (i > 0)
            {
                // Received counts must rise strictly, with no repeated or backwards report.
                EXPECT_GT (calls[i].first, calls[i - 1].first);
            }
        }
        // The last report gives the full byte count.
        EXPECT_EQ (calls.back().first, (juce::int64) c.expected.size());
    }
}

TEST_F (HttpDownloadTest, FailuresKeepTheDestinationAndLeaveNoPartialFile)
{
    struct Case { juce::String url; juce::String error; };
    // A 401 gets its own message asking to sign in again, other statuses just their number; a
    // closed port and a non-http scheme fail before any bytes arrive.
    const Case cases[] = {
        { server->url ("/short.nam"), "Download was incomplete (600 of 1000 bytes)" },
        { server->url ("/cut-chunked.nam"), "Download was incomplete (the connection ended after 100000 bytes)" },
        { server->url ("/empty.nam"), "The server returned an empty file" },
        { server->url ("/status/401"), notAuthorised },
        { server->url ("/status/500"), "Download failed (HTTP 500)" },
        { server->url ("/status/404"), "Download failed (HTTP 404)" },
        { "http://127.0.0.1:" + juce::String (test::closedLoopbackPort()) + "/x.nam", "Could not reach 127.0.0.1" },
        { "ftp://127.0.0.1/x.nam", "Unsupported address: ftp" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.url);
        const auto destination = folder.getChildFile ("capture.nam");
        destination.replaceWithText ("the previous capture");

        juce::String error;
        EXPECT_FALSE (http::downloadToFile (c.url, destination, {}, {}, nullptr, &error, local()));
        EXPECT_EQ (error, c.error);
        // Every failure, from the server or before connecting, leaves the old capture in place.
        EXPECT_EQ (destination.loadFileAsString(), "the previous capture");
        EXPECT_FALSE (partialOf (destination).exists());
    }
}

TEST_F (HttpDownloadTest, CreatesTheDestinationFolderAndSendsItsHeaders)
{
    // Two folders above the file do not exist yet; the download must create them.
    const auto destination = folder.getChildFile ("TONE3000").getChildFile ("Plexi").getChildFile ("plexi.nam");
    juce::String error;
    // Default limits this time; the token "tok" is sent because plain http to this computer is
    // allowed for this origin.
    ASSERT_TRUE (http::downloadToFile (server->url ("/sized.nam"), destination, "tok", {}, nullptr, &error,
                                       test::channelFor (server->origin())))
        << error;
    EXPECT_EQ (destination.getSize(), (juce::int64) sizedLength);

    const std::lock_guard lock (mutex);
    // The token goes out as a Bearer Authorization header.
    EXPECT_EQ (authorization, "Bearer tok");
    EXPECT_EQ (userAgent, "Vantoli/0.2.2");
}

TEST_F (HttpDownloadTest, LocalFailuresNameTheirCause)
{
    // The destination's folder is a plain file, so nothing can be written beside it.
    const auto notAFolder = folder.getChildFile ("plain-file");
    notAFolder.replaceWithText ("x");
    const auto unreachable = notAFolder.getChildFile ("capture.nam");
    juce::String error;
    // The parent path is a plain file, so opening the partial file fails first.
    EXPECT_FALSE (http::downloadToFile (server->url ("/sized.nam"), unreachable, {}, {}, nullptr, &error, local()));
    // The error names the .part path, showing the partial file is opened before any move.
    EXPECT_EQ (error, "Could not write to " + partialOf (unreachable).getFullPathName());

    // A folder with contents stands where the file should go.
    const auto occupied = folder.getChildFile ("occupied.nam");
    occupied.getChildFile ("inside.txt").create();
    // The whole body downloads, then the final move fails because a folder with contents occupies
    // the destination.
    EXPECT_FALSE (http::downloadToFile (server->url ("/sized.nam"), occupied, {}, {}, nullptr, &error, local()));
    EXPECT_EQ (error, "Could not move the finished download into place");
    // The folder and its contents survive, and the partial file is removed.
    EXPECT_TRUE (occupied.getChildFile ("inside.txt").existsAsFile());
    EXPECT_FALSE (partialOf (occupied).exists());
}

TEST_F (HttpDownloadTest, CancellingStopsTheCopyAndRemovesThePartialFile)
{
    const auto destination = folder.getChildFile ("capture.nam");
    std::atomic<bool> cancel { false };
    int chunks = 0;
    juce::String error;
    EXPECT_FALSE (http::downloadToFile (server->url ("/endless.nam"), destination, {},
                                        [&] (juce::int64, juce::int64)
                                        {
                                            // Sets the cancel flag during the second progress
                                            // report.
                                            if (++chunks == 2)
                                                cancel = true;
                                        },
                                        &cancel, &error, local()));
    EXPECT_EQ (error, "Download cancelled");
    // Exactly two reports: the copy stops before the next chunk is reported.
    EXPECT_EQ (chunks, 2);
    EXPECT_FALSE (destination.exists());
    EXPECT_FALSE (partialOf (destination).exists());
}

TEST_F (HttpDownloadTest, RefusesToSendATokenInTheClear)
{
    const auto destination = folder.getChildFile ("capture.nam");
    juce::String error;
    // A plain-http address off this computer, with a token: refused before any connection or file
    // is made.
    EXPECT_FALSE (http::downloadToFile ("http://10.255.255.1/capture.nam", destination, "tok", {}, nullptr, &error,
                                        local()));
    EXPECT_EQ (error, "Refusing to send your TONE3000 sign-in over an insecure connection to 10.255.255.1");
    EXPECT_FALSE (destination.exists());
    EXPECT_FALSE (partialOf (destination).exists());
    // Not even the .part file or a folder is created.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}
} // namespace vantoli

namespace vantoli
{
TEST (HttpDownloadCutShortTest, AnswerEndingInOnePacketWithItsConnectionIsStillAnAnswer)
{
    // Headers, the first 600 of 1000 announced bytes and the close all arrive at once, so
    // curl has met its error before the first byte is read.
    test::RawOnceServer server ("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                "Content-Length: 1000\r\nConnection: close\r\n\r\n"
                                + std::string (600, 'x'));
    // Only a name; nothing exists at it, and downloadToFile creates the folder when it writes.
    const auto folder = juce::File::createTempFile ("vantoli-download");
    const auto destination = folder.getChildFile ("capture.nam");

    juce::String error;
    EXPECT_FALSE (http::downloadToFile (server.url ("/capture.nam"), destination, {}, {}, nullptr, &error,
                                        test::channelFor (server.url ({}))));
    // Though the transport error comes first, the answer is still judged by bytes received against
    // bytes announced: 600 of 1000.
    EXPECT_EQ (error, "Download was incomplete (600 of 1000 bytes)");
    EXPECT_FALSE (destination.exists());
    EXPECT_FALSE (destination.getSiblingFile ("capture.nam.part").exists());
    // Removes what the download created, since this test has no fixture to clean up.
    folder.deleteRecursively();
}
} // namespace vantoli
