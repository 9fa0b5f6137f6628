/*
 * Tests how http::perform and http::downloadToFile enforce http::Limits (a byte cap, an overall
 * deadline, a low-speed rule) and a cancel flag, against local servers. The fixture's routes serve
 * exactly N bytes with or without an announced length, an endless stream and a drip of one byte
 * every 50 ms; SilentServer accepts connections and never answers. get sends one request on a
 * channel built from its URL, and download wraps downloadToFile, also checking that a failure left
 * the earlier destination and no .part file. Each limit is checked through both calls, which word
 * their errors differently.
 */
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <thread>

#include "Http.h"
#include "HttpFixtures.h"
#include "LoopbackServer.h"
#include "TempFolder.h"

namespace vantoli
{
namespace
{
// 256 KiB, the size the error texts name; four pieces of 64 KiB reach it exactly.
constexpr juce::int64 cap = 256 * 1024;
constexpr size_t piece = 64 * 1024;

// Answers of every shape a cap or a deadline must stop: announced or not, endless, and
// one byte at a time.
class HttpLimitsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server = std::make_unique<test::LoopbackServer> ([] (httplib::Server& s)
        {
            s.Get (R"(/sized/(\d+))", [] (const httplib::Request& req, httplib::Response& res)
            {
                // N bytes with their length announced.
                res.set_content (std::string (std::stoul (req.matches[1]), 'x'), "application/octet-stream");
            });
            s.Get (R"(/chunked/(\d+))", [] (const httplib::Request& req, httplib::Response& res)
            {
                const auto total = (size_t) std::stoul (req.matches[1]);
                res.set_chunked_content_provider ("application/octet-stream", [total] (size_t offset, httplib::DataSink& sink)
                {
                    // The last piece is shortened to what is left, so exactly total bytes go out;
                    // 262144 is four full pieces.
                    if (offset >= total)
                        sink.done();
                    else
                        sink.write (std::string (std::min (piece, total - offset), 'x').data(), std::min (piece, total - offset));
                    return true;
                });
            });
            s.Get ("/endless", [] (const httplib::Request&, httplib::Response& res)
            {
                res.set_chunked_content_provider ("application/octet-stream", [] (size_t, httplib::DataSink& sink)
                {
                    // Returns the write's result, so the stream stops once the client has gone.
                    return sink.write (std::string (piece, 'x').data(), piece);
                });
            });
            // Headers at once, then a byte every 50 ms for as long as someone listens.
            s.Get ("/drip", [] (const httplib::Request&, httplib::Response& res)
            {
                res.set_chunked_content_provider ("application/octet-stream", [] (size_t, httplib::DataSink& sink)
                {
                    // One byte per 50 ms is 20 bytes a second, too slow for the low-speed test and
                    // never finishing.
                    std::this_thread::sleep_for (std::chrono::milliseconds (50));
                    return sink.write ("x", 1);
                });
            });
        });
    }

    http::Response get (const juce::String& url, const http::Limits& limits, const std::atomic<bool>* cancel = nullptr)
    {
        http::Request request;
        request.url = url;
        // The whole URL stands as the origin, so a loopback address allows plain http.
        request.channel = test::channelFor (url, limits);
        request.channel.cancel = cancel;
        return http::perform (request);
    }

    // Downloads over a destination holding "before"; the error, and checks that a failure
    // left the destination alone and no partial file.
    juce::String download (const juce::String& url, const http::Limits& limits, juce::int64* mostReceived = nullptr,
                           const std::atomic<bool>* cancel = nullptr)
    {
        const auto destination = folder.file ("capture.nam");
        destination.replaceWithText ("before");
        juce::String error;
        juce::int64 most = 0;
        // Keeps the largest count reported, so a caller can see how far bytes got on disk.
        const auto ok = http::downloadToFile (url, destination, "", [&most] (juce::int64 received, juce::int64) {
            most = std::max (most, received);
        }, cancel, &error, test::channelFor (url, limits));
        if (mostReceived != nullptr)
            *mostReceived = most;
        if (! ok)
        {
            EXPECT_EQ (destination.loadFileAsString(), "before") << url;
            EXPECT_FALSE (destination.getSiblingFile ("capture.nam.part").exists()) << url;
        }
        // An empty string on success.
        return ok ? juce::String() : error;
    }

    std::unique_ptr<test::LoopbackServer> server;
    test::TempFolder folder;
};
} // namespace

TEST_F (HttpLimitsTest, AnswersPastTheirCapAreStoppedAtTheCap)
{
    struct Case { juce::String path; bool announced; };
    const Case cases[] = {
        { "/sized/" + juce::String (4 * cap), true },
        { "/sized/" + juce::String (cap + 1), true },
        { "/chunked/" + juce::String (4 * cap), false },
        { "/endless", false },
    };
    http::Limits limits;
    limits.maxBytes = cap;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        http::Response response;
        const auto ms = test::millisecondsFor ([&] { response = get (server->url (c.path), limits); });
        // A capped answer is an error with status 0 and no body, never a truncated body.
        EXPECT_EQ (response.status, 0);
        EXPECT_TRUE (response.body.isEmpty());
        EXPECT_EQ (response.error, "The answer from 127.0.0.1 is larger than 256 KiB");
        // Ending well within five seconds shows the endless stream is cut at the cap, not read
        // until a deadline.
        EXPECT_LT (ms, 5000.0);

        juce::int64 mostReceived = -1;
        EXPECT_EQ (download (server->url (c.path), limits, &mostReceived),
                   "The download from 127.0.0.1 is larger than 256 KiB");
        EXPECT_LE (mostReceived, cap) << "never more than the cap on disk";
        if (c.announced)
        {
            // The announced length is checked against the cap from the headers, so no progress is
            // reported.
            EXPECT_EQ (mostReceived, 0) << "an announced length over the cap is refused before its first byte";
        }
    }

    // Exactly the cap is allowed, announced or not.
    for (const auto& path : { "/sized/", "/chunked/" })
    {
        const auto url = server->url (path + juce::String (cap));
        // Exactly cap bytes pass, in full, by both calls.
        EXPECT_EQ (get (url, limits).body.length(), (int) cap) << path;
        EXPECT_EQ (download (url, limits), "") << path;
        EXPECT_EQ (folder.file ("capture.nam").getSize(), cap) << path;
    }
}

TEST_F (HttpLimitsTest, AServerThatNeverFinishesMeetsTheDeadline)
{
    test::SilentServer silent;
    const juce::String urls[] = { silent.url ("/"), server->url ("/drip") };
    // A 300 ms deadline with a low-speed rule too loose to fire first.
    const auto limits = test::quickLimits (300);

    for (const auto& url : urls)
    {
        SCOPED_TRACE (url);
        http::Response response;
        const auto performMs = test::millisecondsFor ([&] { response = get (url, limits); });
        EXPECT_EQ (response.status, 0);
        EXPECT_EQ (response.error, "No complete answer from 127.0.0.1 within 300 ms");
        // At least 250 ms shows the deadline is not hit early; the margin allows for timer
        // granularity.
        EXPECT_GE (performMs, 250.0);
        EXPECT_LT (performMs, 5000.0);

        juce::String error;
        const auto downloadMs = test::millisecondsFor ([&] { error = download (url, limits); });
        // A download gets its own wording of the same deadline.
        EXPECT_EQ (error, "The download from 127.0.0.1 did not finish within 300 ms");
        EXPECT_LT (downloadMs, 5000.0);
    }
}

TEST_F (HttpLimitsTest, ALowSpeedLimitStillEndsATrickle)
{
    // The deadline is a minute away, so the low-speed rule in the last two fields must end the
    // drip.
    const http::Limits limits { cap, 60000, 1000, 1 }; // the drip sends 20 bytes a second
    // perform reports a stall as cut short, downloadToFile as stalled.
    EXPECT_EQ (get (server->url ("/drip"), limits).error, "The answer from 127.0.0.1 was cut short");
    EXPECT_EQ (download (server->url ("/drip"), limits), "The download from 127.0.0.1 stalled");
}

TEST_F (HttpLimitsTest, CancellingEndsTransfersInFlightAtOnce)
{
    test::SilentServer silent;
    const auto limits = test::quickLimits (60000);

    // underWay waits on the server's counts; connectionCount keeps rising across cases, so the
    // second case waits for 2.
    struct Case { const char* what; juce::String url; bool isDownload; std::function<bool()> underWay; };
    const Case cases[] = {
        { "an answer that never begins", silent.url ("/"), false, [&silent] { return silent.connectionCount.load() == 1; } },
        { "a download that never begins", silent.url ("/x.nam"), true, [&silent] { return silent.connectionCount.load() == 2; } },
        { "a download under way", server->url ("/drip"), true, [this] { return server->requestCount.load() == 1; } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::atomic<bool> cancel { false };
        juce::String error;
        std::atomic<bool> finished { false };
        std::thread transfer ([&] {
            error = c.isDownload ? download (c.url, limits, nullptr, &cancel) : get (c.url, limits, &cancel).error;
            finished = true;
        });

        // Under way: connected, and for the drip some bytes in.
        const auto started = juce::Time::getMillisecondCounter();
        // Waits up to five seconds for the transfer to reach the server, then 200 ms more so it is
        // blocked inside.
        while (! c.underWay() && juce::Time::getMillisecondCounter() - started < 5000)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
        // Still running, so the error below can only come from cancelling.
        ASSERT_FALSE (finished.load());

        // Times from raising the flag to the thread's end, showing the blocked transfer notices
        // the flag quickly.
        const auto ms = test::millisecondsFor ([&] {
            cancel = true;
            transfer.join();
        });
        EXPECT_LT (ms, 5000.0);
        // Printed for information only.
        std::cout << "[ measured ] " << c.what << ": cancelled after " << ms << " ms\n";
        EXPECT_EQ (error, c.isDownload ? "Download cancelled" : "The request was cancelled");
    }

    // Already cancelled: nothing is even sent.
    const auto before = silent.connectionCount.load();
    // Already raised before the call.
    std::atomic<bool> cancelled { true };
    EXPECT_EQ (get (silent.url ("/"), limits, &cancelled).error, "The request was cancelled");
    EXPECT_EQ (download (silent.url ("/x.nam"), limits, nullptr, &cancelled), "Download cancelled");
    // Gives a stray connection time to be counted before the comparison.
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    EXPECT_EQ (silent.connectionCount.load(), before);
}
} // namespace vantoli
