#include <gtest/gtest.h>
#include <httplib.h>

#include <cerrno>
#include <csignal>

#include "StandIn.h"

namespace vantoli::test
{
namespace
{
httplib::Result get (int port, const std::string& path)
{
    httplib::Client client ("127.0.0.1", port);
    client.set_connection_timeout (5);
    client.set_read_timeout (5);
    return client.Get (path);
}

juce::var json (const httplib::Result& result)
{
    return result ? juce::JSON::parse (juce::String (result->body)) : juce::var();
}
} // namespace

TEST (StandInTest, ListensOnLoopbackAndServesTheCatalogue)
{
    StandIn standIn;
    ASSERT_TRUE (standIn.started());
    EXPECT_EQ (standIn.origin(), "http://127.0.0.1:" + juce::String (standIn.port()));
    EXPECT_EQ (standIn.apiBase(), standIn.origin() + "/api/v1");

    const auto trending = get (standIn.port(), "/api/v1/tones/trending?page_size=2");
    ASSERT_TRUE (trending);
    EXPECT_EQ (trending->status, 200);
    const auto page = json (trending);
    EXPECT_EQ ((int) page["total"], 60);
    EXPECT_EQ (page["data"][0]["id"].toString(), "t60");
    EXPECT_EQ (page["data"][0]["url"].toString(), standIn.origin() + "/tones/t60");
}

TEST (StandInTest, ControlChangesTheServiceAndResetForgetsIt)
{
    StandIn standIn;
    ASSERT_TRUE (standIn.started());

    ASSERT_TRUE (standIn.control (settings ("imagesFail", true)));
    EXPECT_EQ (get (standIn.port(), "/images/tone1.png")->status, 404);
    EXPECT_FALSE (standIn.control (settings ("imagesFail", "sometimes")));

    const auto log = standIn.requests();
    ASSERT_TRUE (log.isArray());
    ASSERT_EQ (log.size(), 1);
    EXPECT_EQ (log[0]["method"].toString(), "GET");
    EXPECT_EQ (log[0]["path"].toString(), "/images/tone1.png");

    ASSERT_TRUE (standIn.reset());
    EXPECT_EQ (standIn.requests().size(), 0);
    const auto image = get (standIn.port(), "/images/tone1.png");
    EXPECT_EQ (image->status, 200);
    EXPECT_EQ (image->get_header_value ("Content-Type"), "image/png");

    juce::Array<juce::var> favourites { "t7" };
    ASSERT_TRUE (standIn.control (settings ("favorites", favourites)));
    ASSERT_TRUE (standIn.control (settings ("fail401", true)));
    EXPECT_EQ (get (standIn.port(), "/api/v1/tones/search")->status, 401);
}

TEST (StandInTest, TheChildAndItsPortAreGoneAfterTheDestructor)
{
    int pid = -1;
    int port = 0;
    {
        StandIn standIn;
        ASSERT_TRUE (standIn.started());
        pid = standIn.processId();
        port = standIn.port();
        ASSERT_EQ (kill (pid, 0), 0);
    }
    errno = 0;
    EXPECT_EQ (kill (pid, 0), -1);
    EXPECT_EQ (errno, ESRCH);
    EXPECT_FALSE (get (port, "/redirect/0"));
}

TEST (StandInTest, AFailedStartReportsWhatTheProgramSaid)
{
    StandIn standIn ({ "--model-file", "/nonexistent/model.nam" });
    const auto started = standIn.started();
    EXPECT_FALSE (started);
    EXPECT_NE (std::string (started.message()).find ("model-file: cannot read /nonexistent/model.nam"), std::string::npos)
        << started.message();
    EXPECT_FALSE (standIn.control (settings ("imagesFail", true)));
    EXPECT_TRUE (standIn.requests().isVoid());
}
} // namespace vantoli::test
