#include <gtest/gtest.h>

#include <mutex>

#include "Http.h"
#include "HttpFixtures.h"
#include "LoopbackServer.h"
#include "StandIn.h"
#include "TempFolder.h"

namespace vantoli
{
namespace
{
// What one server's /echo saw last.
struct Seen
{
    std::string method, authorization, body;
};

// A server that redirects (/to?location=...&status=...) and one that echoes, both on
// this computer, each recording what reached it.
class HttpRedirectTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto routes = [] (Seen& seenHere, std::mutex& seenLock) {
            return [&seenHere, &seenLock] (httplib::Server& s)
            {
                s.Get ("/to", redirect);
                s.Post ("/to", redirect);
                const auto echo = [&seenHere, &seenLock] (const httplib::Request& req, httplib::Response& res)
                {
                    const std::lock_guard guard (seenLock);
                    seenHere = { req.method, req.get_header_value ("Authorization"), req.body };
                    res.set_content ("capture bytes", "application/octet-stream");
                };
                s.Get ("/echo", echo);
                s.Post ("/echo", echo);
            };
        };
        first = std::make_unique<test::LoopbackServer> (routes (seenFirst, lock));
        second = std::make_unique<test::LoopbackServer> (routes (seenSecond, lock));
    }

    static void redirect (const httplib::Request& req, httplib::Response& res)
    {
        res.set_redirect (req.get_param_value ("location"),
                          req.has_param ("status") ? std::stoi (req.get_param_value ("status")) : 302);
    }

    // A request to the first server's /to, sent on to `location`, as for a service on the
    // first server's origin.
    http::Response via (const juce::String& location, const juce::String& token = {}, const juce::String& method = "GET",
                        const juce::String& body = {}, int status = 302)
    {
        http::Request request;
        request.url = first->url ("/to?status=" + juce::String (status) + "&location="
                                  + juce::URL::addEscapeChars (location, true));
        request.method = method;
        request.body = body;
        request.bearerToken = token;
        request.channel = test::channelFor (first->origin());
        return http::perform (request);
    }

    Seen seen (const Seen& which)
    {
        const std::lock_guard guard (lock);
        return which;
    }

    std::mutex lock;
    Seen seenFirst, seenSecond;
    std::unique_ptr<test::LoopbackServer> first, second;
};
} // namespace

TEST_F (HttpRedirectTest, RedirectsGoOnlyWhereTheServicesPolicyAllows)
{
    struct Case { juce::String location; const char* error; };
    const Case cases[] = {
        { "http://10.255.255.1/capture.nam", "Refusing to follow a redirect to an insecure connection to 10.255.255.1" },
        { "http://example.invalid/capture.nam", "Refusing to follow a redirect to an insecure connection to example.invalid" },
        { "ftp://127.0.0.1/capture.nam", "Refusing to follow a redirect to an unsupported address: ftp" },
        { "file:///etc/hostname", "Refusing to follow a redirect to an unsupported address: file" },
        { "http://someone@" + second->url ("/echo").fromFirstOccurrenceOf ("//", false, false),
          "Refusing to follow a redirect to an address with a user name in it" },
    };
    for (const auto& c : cases)
    {
        const auto response = via (c.location);
        EXPECT_EQ (response.status, 0) << c.location;
        EXPECT_EQ (response.error, c.error) << c.location;

        juce::String error;
        test::TempFolder folder;
        EXPECT_FALSE (http::downloadToFile (first->url ("/to?location=" + juce::URL::addEscapeChars (c.location, true)),
                                            folder.file ("a.nam"), {}, {}, nullptr, &error,
                                            test::channelFor (first->origin())));
        EXPECT_EQ (error, c.error) << c.location;
        EXPECT_FALSE (folder.file ("a.nam").exists());
    }
    EXPECT_EQ (second->requestCount.load(), 0);

    // Another port of this computer is still this computer.
    const auto response = via (second->url ("/echo"));
    EXPECT_EQ (response.status, 200) << response.error;
    EXPECT_EQ (response.body, "capture bytes");
}

TEST_F (HttpRedirectTest, TheTokenStaysWithTheOriginItWasSentTo)
{
    auto response = via (first->url ("/echo"), "tok");
    ASSERT_EQ (response.status, 200) << response.error;
    EXPECT_EQ (seen (seenFirst).authorization, "Bearer tok");

    response = via (second->url ("/echo"), "tok");
    ASSERT_EQ (response.status, 200) << response.error;
    EXPECT_EQ (seen (seenSecond).authorization, "");

    // The same for a download sent on to a file host.
    test::TempFolder folder;
    juce::String error;
    ASSERT_TRUE (http::downloadToFile (first->url ("/to?location=" + juce::URL::addEscapeChars (second->url ("/echo"), true)),
                                       folder.file ("a.nam"), "tok", {}, nullptr, &error,
                                       test::channelFor (first->origin())))
        << error;
    EXPECT_EQ (folder.file ("a.nam").loadFileAsString(), "capture bytes");
    EXPECT_EQ (seen (seenSecond).authorization, "");
}

TEST_F (HttpRedirectTest, ARequestBodyGoesOnOnlyToItsOwnOrigin)
{
    // 307 and 308 repeat the request with its body: only to the same origin.
    for (const int status : { 307, 308 })
    {
        auto response = via (first->url ("/echo"), {}, "POST", "refresh_token=secret", status);
        ASSERT_EQ (response.status, 200) << response.error;
        EXPECT_EQ (seen (seenFirst).body, "refresh_token=secret");

        response = via (second->url ("/echo"), {}, "POST", "refresh_token=secret", status);
        EXPECT_EQ (response.status, 0);
        EXPECT_EQ (response.error, "Refusing to send the request on to 127.0.0.1");
    }
    EXPECT_EQ (second->requestCount.load(), 0);

    // 303 asks for the new address with GET, without the body.
    const auto response = via (second->url ("/echo"), {}, "POST", "refresh_token=secret", 303);
    ASSERT_EQ (response.status, 200) << response.error;
    EXPECT_EQ (seen (seenSecond).method, "GET");
    EXPECT_EQ (seen (seenSecond).body, "");
}

// A service on https: the stand-in's second listener, trusted through its own certificate.
class HttpsServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (service.started()) << service.failure();
        ASSERT_TRUE (service.secureOrigin().isNotEmpty());
        channel = test::channelFor (service.secureOrigin());
        channel.certificateAuthorities = test::StandIn::certificateFile();
    }

    http::Response get (const juce::String& url, const juce::String& token = {})
    {
        http::Request request;
        request.url = url;
        request.bearerToken = token;
        request.channel = channel;
        return http::perform (request);
    }

    juce::String redirectTo (const juce::String& location)
    {
        return service.secureOrigin() + "/redirect-to?location=" + juce::URL::addEscapeChars (location, true);
    }

    // The Authorization of every logged request to a path starting with `path`.
    juce::StringArray authorizationsTo (const juce::String& path)
    {
        juce::StringArray found;
        const auto log = service.requests();
        for (const auto& entry : *log.getArray())
            if (entry["path"].toString().startsWith (path))
                found.add (entry["authorization"].toString());
        return found;
    }

    test::StandIn service { [] {
        test::StandIn::Options options;
        options.tls = true;
        return options;
    }() };
    http::Channel channel;
};

TEST_F (HttpsServiceTest, AnswersComeOverVerifiedTls)
{
    const auto response = get (service.secureOrigin() + "/api/v1/tones/search?query=plexi");
    ASSERT_EQ (response.status, 200) << response.error;
    EXPECT_EQ (response.json()["data"][0]["title"].toString(), "Plexi Crunch");

    // Without the stand-in's certificate its https is not to be trusted.
    channel.certificateAuthorities = juce::File();
    EXPECT_EQ (get (service.secureOrigin() + "/api/v1/tones/trending").error, "No response from 127.0.0.1");
}

TEST_F (HttpsServiceTest, NothingGoesOverPlainHttp)
{
    // Not the token, not even to this computer on the stand-in's own http port.
    auto response = get (service.origin() + "/api/v1/tones/trending", "tok");
    EXPECT_EQ (response.status, 0);
    EXPECT_EQ (response.error, "Refusing to send your TONE3000 sign-in over an insecure connection to 127.0.0.1");

    response = get (service.origin() + "/api/v1/tones/trending");
    EXPECT_EQ (response.error, "Refusing an insecure connection to 127.0.0.1");

    // Nor after a redirect from https.
    response = get (redirectTo (service.origin() + "/redirect/0"), "tok");
    EXPECT_EQ (response.status, 0);
    EXPECT_EQ (response.error, "Refusing to follow a redirect to an insecure connection to 127.0.0.1");

    EXPECT_EQ (authorizationsTo ("/api/").size(), 0);
    EXPECT_EQ (authorizationsTo ("/redirect/").size(), 0);
    EXPECT_EQ (authorizationsTo ("/redirect-to").size(), 1);
}

TEST_F (HttpsServiceTest, TheTokenFollowsRedirectsWithinItsOriginOnly)
{
    // Relative, so the same origin: the token goes along.
    auto response = get (redirectTo ("/redirect/0"), "tok");
    ASSERT_EQ (response.status, 200) << response.error;
    EXPECT_EQ (authorizationsTo ("/redirect/0"), juce::StringArray { "Bearer tok" });

    // The same server under another host name is another origin: no token.
    const auto otherHost = service.secureOrigin().replace ("127.0.0.1", "localhost") + "/api/v1/tones/trending";
    response = get (redirectTo (otherHost), "tok");
    ASSERT_EQ (response.status, 200) << response.error; // public, and no stale token to refuse
    EXPECT_EQ (authorizationsTo ("/api/v1/tones/trending"), juce::StringArray { "" });
    EXPECT_EQ (authorizationsTo ("/redirect-to"), juce::StringArray ({ "Bearer tok", "Bearer tok" }));
}
} // namespace vantoli
