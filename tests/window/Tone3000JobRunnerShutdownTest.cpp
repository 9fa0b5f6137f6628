/*
 * Checks that destroying a Tone3000JobRunner while two downloads are stalled returns within 2 s,
 * releases every job's hold on the account and leaves the library folder empty. A local test
 * service signs the account in and is told to stall downloads. Its request log shows when both
 * downloads have begun.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <thread>

#include "StandIn.h"
#include "Tone3000JobRunner.h"

namespace vantoli
{
namespace
{
constexpr const char* standInClientId = "test-client-id-0000000000000000000000000";

// Wall time of one call in milliseconds, read from the high-resolution counter.
double millisecondsFor (const std::function<void()>& work)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    work();
    return juce::Time::getMillisecondCounterHiRes() - start;
}
} // namespace

TEST (Tone3000JobRunnerShutdown, ClosingEndsDownloadsInFlightInsteadOfWaitingForTheServer)
{
    test::StandIn service;
    ASSERT_TRUE (service.started()) << service.failure();
    const auto folder = juce::File::createTempFile ("vantoli-shutdown");
    // Only Library is created, so any file found there later came from the downloads.
    ASSERT_TRUE (folder.getChildFile ("Library").createDirectory());

    auto account = std::make_shared<Tone3000Account> (ServiceConfig { service.origin(), standInClientId },
                                                      folder.getChildFile ("app"), folder.getChildFile ("Library"));
    const auto started = account->client.startSignIn();
    ASSERT_TRUE (account->client
                     .completeSignIn (started.challenge, followToRedirect (started.challenge.authorizeUrl,
                                                                           started.challenge.redirectUri))
                     .ok);

    // Two downloads whose server answers and then sends nothing, ever.
    auto* settings = new juce::DynamicObject();
    settings->setProperty ("download", "stall");
    ASSERT_TRUE (service.control (juce::var (settings)));
    auto jobs = std::make_unique<Tone3000JobRunner> (account, nullptr);
    jobs->apply ({ "t1", "t1-a1", "Plexi Crunch", "amp", "", 0 }, {});
    jobs->apply ({ "t2", "t2-a2", "Clean Twin", "amp", "", 1 }, {});

    const auto waitStart = juce::Time::getMillisecondCounter();
    const auto downloadsUnderWay = [&service] {
        int count = 0;
        const auto log = service.requests();
        for (const auto& entry : *log.getArray())
            count += entry["path"].toString().startsWith ("/files/") ? 1 : 0;
        return count;
    };
    // Polls every 10 ms, for at most 5 s, until the service has logged two requests under /files/.
    while (downloadsUnderWay() < 2 && juce::Time::getMillisecondCounter() - waitStart < 5000)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    ASSERT_EQ (downloadsUnderWay(), 2);
    // The extra 100 ms means destruction is timed while both downloads are already waiting on the
    // stalled service.
    std::this_thread::sleep_for (std::chrono::milliseconds (100));

    const auto ms = millisecondsFor ([&jobs] { jobs.reset(); });
    std::cout << "[ measured ] the service closed " << ms << " ms after two stalled downloads began\n";
    EXPECT_LT (ms, 2000.0) << "it used to wait out its 4 s limit and leave the jobs running";
    // Only the test's own pointer may remain once reset returns.
    EXPECT_EQ (account.use_count(), 1) << "no job is left holding the account";
    EXPECT_TRUE (folder.getChildFile ("Library").findChildFiles (juce::File::findFiles, true, "*").isEmpty())
        << "no partial file";
    folder.deleteRecursively();
}
} // namespace vantoli
