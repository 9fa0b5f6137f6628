#include <gtest/gtest.h>

#include <mutex>

#include "Http.h"
#include "HttpFixtures.h"
#include "LoopbackServer.h"

namespace vantoli
{
namespace
{
// What the echo route saw of the last request.
struct Seen
{
    std::string method, body, contentType, authorization, userAgent, accept;
    size_t contentTypeCount = 0;
};

class HttpPerformTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server = std::make_unique<test::LoopbackServer> ([this] (httplib::Server& s)
        {
            s.Get ("/canned", [this] (const httplib::Request&, httplib::Response& res)
            {
                const std::lock_guard lock (mutex);
                res.status = cannedStatus;
                res.set_content (cannedBody, cannedType);
            });

            const auto echo = [this] (const httplib::Request& req, httplib::Response& res)
            {
                const std::lock_guard lock (mutex);
                seen = { req.method, req.body, req.get_header_value ("Content-Type"),
                         req.get_header_value ("Authorization"), req.get_header_value ("User-Agent"),
                         req.get_header_value ("Accept"), req.get_header_value_count ("Content-Type") };
                res.set_content ("{\"ok\":true}", "application/json");
            };
            s.Get ("/echo", echo);
            s.Post ("/echo", echo);
            s.Put ("/echo", echo);
            s.Delete ("/echo", echo);

            // /hop/N redirects to /hop/N-1; /hop/0 answers.
            s.Get (R"(/hop/(\d+))", [] (const httplib::Request& req, httplib::Response& res)
            {
                const auto left = std::stoi (req.matches[1]);
                if (left == 0)
                    res.set_content ("{\"arrived\":true}", "application/json");
                else
                {
                    res.set_redirect ("/hop/" + std::to_string (left - 1));
                    res.set_content ("{\"hop\":" + std::to_string (left) + "}", "application/json");
                }
            });
        });
    }

    void answerWith (int status, const std::string& body, const std::string& type)
    {
        const std::lock_guard lock (mutex);
        cannedStatus = status;
        cannedBody = body;
        cannedType = type;
    }

    Seen lastSeen()
    {
        const std::lock_guard lock (mutex);
        return seen;
    }

    http::Response get (const juce::String& path)
    {
        http::Request request;
        request.url = server->url (path);
        request.channel = test::channelFor (server->origin());
        return http::perform (request);
    }

    std::unique_ptr<test::LoopbackServer> server;
    std::mutex mutex;
    int cannedStatus = 200;
    std::string cannedBody, cannedType = "application/json";
    Seen seen;
};
} // namespace

TEST_F (HttpPerformTest, ErrorTextComesFromTheBodyElseFromTheStatus)
{
    struct Case { int status; const char* body; const char* type; const char* error; };
    const Case cases[] = {
        { 404, R"({"error":"not_found"})", "application/json", "not_found" },
        { 400, R"({"error":"invalid_grant","error_description":"The code has expired"})", "application/json",
          "The code has expired" },
        { 401, R"({"error":"unauthorized","error_description":""})", "application/json", "unauthorized" },
        { 404, "<html><body>Not Found</body></html>", "text/html", "HTTP 404" },
        { 500, R"(["error"])", "application/json", "HTTP 500" },
        { 503, "", "text/plain", "HTTP 503" },
        { 422, R"({"message":"no error field"})", "application/json", "HTTP 422" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.body);
        answerWith (c.status, c.body, c.type);
        const auto response = get ("/canned");
        EXPECT_EQ (response.status, c.status);
        EXPECT_EQ (response.body, c.body);
        EXPECT_EQ (response.error, c.error);
        EXPECT_FALSE (response.isSuccess());
    }
}

TEST_F (HttpPerformTest, SuccessfulAnswersCarryTheirBodyAndNoError)
{
    answerWith (200, R"({"name":"Plexi","tags":["crunch"]})", "application/json");
    auto response = get ("/canned");
    EXPECT_EQ (response.status, 200);
    EXPECT_TRUE (response.error.isEmpty());
    EXPECT_EQ (response.json()["name"].toString(), "Plexi");

    answerWith (200, "", "application/json");
    response = get ("/canned");
    EXPECT_EQ (response.status, 200);
    EXPECT_TRUE (response.body.isEmpty());
    EXPECT_TRUE (response.error.isEmpty());
    EXPECT_TRUE (response.json().isVoid());
}

TEST_F (HttpPerformTest, SendsTheMethodBodyAndHeaders)
{
    struct Case { const char* method; const char* body; const char* contentType; const char* token; };
    const Case cases[] = {
        { "GET", "", "", "" },
        { "GET", "", "", "tok-1" },
        { "POST", R"({"a":1})", "application/json", "tok-2" },
        { "POST", "grant_type=refresh_token&x=%C3%A9", "application/x-www-form-urlencoded", "" },
        { "PUT", R"({"favourite":true})", "application/json", "tok-3" },
        { "PUT", "", "", "tok-4" },
        { "POST", "plain words", "", "" },
        { "POST", "", "", "tok-5" },
        { "DELETE", "", "", "tok-6" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.method) + " " + c.body);
        http::Request request;
        request.url = server->url ("/echo");
        request.method = c.method;
        request.body = c.body;
        request.contentType = c.contentType;
        request.bearerToken = c.token;
        request.channel = test::channelFor (server->origin());

        const auto response = http::perform (request);
        ASSERT_EQ (response.status, 200) << response.error;
        EXPECT_TRUE (response.json()["ok"]);

        const auto s = lastSeen();
        EXPECT_EQ (s.method, c.method);
        EXPECT_EQ (s.body, c.body);
        EXPECT_EQ (s.contentType, c.contentType);
        EXPECT_EQ (s.contentTypeCount, std::string (c.contentType).empty() ? 0u : 1u);
        EXPECT_EQ (s.authorization, std::string (c.token).empty() ? "" : "Bearer " + std::string (c.token));
        EXPECT_EQ (s.accept, "application/json");
        EXPECT_EQ (s.userAgent, "Vantoli/0.2.2");
    }
}

TEST_F (HttpPerformTest, FollowsFiveRedirectsButNotSix)
{
    auto response = get ("/hop/5");
    EXPECT_EQ (response.status, 200) << response.error;
    EXPECT_TRUE (response.json()["arrived"]);

    // The sixth redirect is not followed: no answer.
    const auto before = server->requestCount.load();
    response = get ("/hop/6");
    EXPECT_EQ (response.status, 0);
    EXPECT_EQ (response.error, "No response from 127.0.0.1");
    EXPECT_TRUE (response.body.isEmpty());
    EXPECT_EQ (server->requestCount.load() - before, 6);
}

TEST_F (HttpPerformTest, NoServerListeningGivesNoResponse)
{
    http::Request request;
    request.url = "http://127.0.0.1:" + juce::String (test::closedLoopbackPort()) + "/echo";
    request.channel = test::channelFor (request.url);
    const auto response = http::perform (request);
    EXPECT_EQ (response.status, 0);
    EXPECT_EQ (response.error, "No response from 127.0.0.1");
}

TEST_F (HttpPerformTest, RefusedAddressesSendNothing)
{
    struct Case { juce::String url; const char* token; const char* error; };
    const Case cases[] = {
        // Would reach this server, but the user-info makes the host ambiguous.
        { "http://127.0.0.1@127.0.0.1:" + server->url ("/echo").fromLastOccurrenceOf (":", false, false), "tok",
          "Refusing to send your TONE3000 sign-in over an insecure connection to " },
        // Never connected to: refused before any attempt.
        { "http://10.255.255.1/user", "tok",
          "Refusing to send your TONE3000 sign-in over an insecure connection to 10.255.255.1" },
        { "http://example.invalid/user", "tok",
          "Refusing to send your TONE3000 sign-in over an insecure connection to example.invalid" },
        { "file:///etc/hostname", "", "Unsupported address: file" },
        { "ftp://127.0.0.1/x", "", "Unsupported address: ftp" },
        { "not a url", "", "Unsupported address: not a url" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.url);
        http::Request request;
        request.url = c.url;
        request.bearerToken = c.token;
        request.channel = test::channelFor (server->origin());
        const auto response = http::perform (request);
        EXPECT_EQ (response.status, 0);
        EXPECT_TRUE (response.error.startsWith (c.error)) << response.error;
        EXPECT_TRUE (response.body.isEmpty());
    }
    EXPECT_EQ (server->requestCount.load(), 0);
}

TEST (HttpTokenTest, ATokenGoesOverHttpsOrToTheServicesOwnOriginOnThisComputer)
{
    // Reach: may be requested at all; token: may carry the user's token.
    struct Case { const char* url; bool reachHttps, tokenHttps, reachLocal, tokenLocal; };
    const Case cases[] = {
        { "https://www.tone3000.com/api/v1/user", true, true, true, true },
        { "HTTPS://www.tone3000.com/", true, true, true, true },
        { "https://127.0.0.1:8443/", true, true, true, true },
        { "http://127.0.0.1:8080/api", false, false, true, true },
        { "http://127.0.0.1:8080", false, false, true, true },
        { "http://127.0.0.1:8081/api", false, false, true, false },
        { "http://127.200.3.4:8080/", false, false, true, false },
        { "http://localhost:8080/x?y=1", false, false, true, false },
        { "http://[::1]:8080/", false, false, true, false },
        { "http://www.tone3000.com/api", false, false, false, false },
        { "http://10.255.255.1/", false, false, false, false },
        { "http://128.0.0.1/", false, false, false, false },
        { "http://127.0.0.1.example.com/", false, false, false, false },
        { "http://localhost.example.com/", false, false, false, false },
        { "http://127.0.0.1@example.com/", false, false, false, false },
        { "http://example.com@127.0.0.1:8080/", false, false, false, false },
        { "https://user:secret@www.tone3000.com/", false, false, false, false },
        { "http://[::2]/", false, false, false, false },
        { "ftp://127.0.0.1/", false, false, false, false },
        { "file:///tmp/x", false, false, false, false },
        { "", false, false, false, false },
    };

    const auto secure = http::AddressPolicy::forService ("https://www.tone3000.com");
    const auto local = http::AddressPolicy::forService ("http://127.0.0.1:8080");
    EXPECT_STREQ (secure.protocols(), "https");
    EXPECT_STREQ (local.protocols(), "http,https");
    for (const auto& c : cases)
    {
        const auto address = http::Address::parse (c.url);
        EXPECT_EQ (secure.mayReach (address), c.reachHttps) << c.url;
        EXPECT_EQ (secure.mayCarryToken (address), c.tokenHttps) << c.url;
        EXPECT_EQ (local.mayReach (address), c.reachLocal) << c.url;
        EXPECT_EQ (local.mayCarryToken (address), c.tokenLocal) << c.url;
    }

    // An origin elsewhere over plain http gets no plain http at all.
    EXPECT_FALSE (http::AddressPolicy::forService ("http://www.tone3000.com")
                      .mayReach (http::Address::parse ("http://www.tone3000.com/")));
}

TEST (HttpHeaderTest, HeaderLinesArriveInTheirOrder)
{
    test::RawOnceServer server ("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                "Content-Length: 2\r\nConnection: close\r\n\r\n{}");
    http::Request request;
    request.url = server.url ("/oauth/token");
    request.method = "POST";
    request.body = R"({"code":"abc"})";
    request.contentType = "application/json";
    request.bearerToken = "tok";
    request.channel = test::channelFor (server.url ({}));

    const auto response = http::perform (request);
    EXPECT_EQ (response.status, 200) << response.error;

    const auto raw = juce::String (server.receivedRequest());
    auto lines = juce::StringArray::fromTokens (raw.upToFirstOccurrenceOf ("\r\n\r\n", false, false), "\r\n", {});
    lines.removeEmptyStrings();
    ASSERT_GE (lines.size(), 2);
    EXPECT_EQ (lines[0], "POST /oauth/token HTTP/1.1");
    EXPECT_TRUE (lines[1].startsWith ("Host: 127.0.0.1:"));

    // Everything after the request line and Host, exactly: no second Content-Type, no
    // curl User-Agent or Accept, no Expect.
    lines.removeRange (0, 2);
    EXPECT_EQ (lines.joinIntoString ("|"),
               "Authorization: Bearer tok|Content-Type: application/json|Accept: application/json|"
               "User-Agent: Vantoli/0.2.2|Content-Length: 14")
        << raw;
    EXPECT_TRUE (raw.endsWith ("\r\n\r\n" + request.body)) << raw;
}
} // namespace vantoli
