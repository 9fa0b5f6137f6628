#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <httplib.h>

#include "PageServer.h"
#include "ProtocolFixtures.h"

using namespace vantoli;
using vantoli::testing::pumpMessages;

namespace
{
struct PageServerTest : ::testing::Test
{
    PageServer server;
    std::vector<std::pair<juce::String, juce::var>> received;

    void SetUp() override
    {
        server.onPageEvent = [this] (const juce::String& name, const juce::var& payload) { received.emplace_back (name, payload); };
        ASSERT_TRUE (server.start()) << server.lastError();
    }

    std::string own() const { return "127.0.0.1:" + std::to_string (server.getPort()); }
    std::string withToken (const std::string& path) const { return path + (path.find ('?') == std::string::npos ? "?" : "&") + "token=" + server.getToken(); }

    httplib::Client client() const
    {
        httplib::Client c ("127.0.0.1", server.getPort());
        c.set_connection_timeout (2);
        c.set_read_timeout (5);
        return c;
    }

    httplib::Result emit (const std::string& body, const httplib::Headers& extra = {}, const std::string& type = "application/json")
    {
        return client().Post (withToken ("/__vantoli/emit").c_str(), extra, body, type.c_str());
    }
};

bool connects (const char* address, int port)
{
    const int s = socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons ((uint16_t) port);
    inet_pton (AF_INET, address, &to.sin_addr);
    const bool ok = connect (s, reinterpret_cast<sockaddr*> (&to), sizeof (to)) == 0;
    close (s);
    return ok;
}
} // namespace

TEST_F (PageServerTest, ServesThePageWithTheBridgeAndSetsTheTokenCookie)
{
    const auto url = server.getPageUrl().toStdString();
    EXPECT_EQ (url, "http://" + own() + "/?token=" + server.getToken());
    EXPECT_GE (server.getToken().size(), 32u) << "at least 128 bits";

    auto answer = client().Get (withToken ("/").c_str());
    ASSERT_TRUE (answer);
    EXPECT_EQ (answer->status, 200);
    EXPECT_EQ (answer->get_header_value ("Content-Type"), "text/html;charset=UTF-8");
    EXPECT_EQ (answer->get_header_value ("Set-Cookie"), "vantoli_token=" + server.getToken() + "; HttpOnly; SameSite=Strict; Path=/");
    EXPECT_NE (answer->body.find ("window.__JUCE__.backend"), std::string::npos);
    EXPECT_FALSE (answer->has_header ("Access-Control-Allow-Origin"));
    EXPECT_EQ (answer->get_header_value ("X-Frame-Options"), "DENY");
    EXPECT_EQ (answer->get_header_value ("Content-Security-Policy"), "frame-ancestors 'none'");

    // Later requests may carry the cookie instead of the query.
    auto byCookie = client().Get ("/plugin.css?v=0123456789ab", { { "Cookie", "other=1; vantoli_token=" + server.getToken() } });
    ASSERT_TRUE (byCookie);
    EXPECT_EQ (byCookie->status, 200);
    EXPECT_EQ (byCookie->get_header_value ("Content-Type"), "text/css;charset=UTF-8");
    EXPECT_FALSE (byCookie->has_header ("Set-Cookie"));

    auto missing = client().Get (withToken ("/nothing.js").c_str());
    ASSERT_TRUE (missing);
    EXPECT_EQ (missing->status, 404);
}

TEST_F (PageServerTest, RefusesEveryRequestThatIsNotFromItsOwnPage)
{
    const std::string otherToken (server.getToken().size(), 'a');
    struct Case
    {
        const char* label;
        std::string path;
        httplib::Headers headers;
    };
    const Case cases[] = {
        { "no token", "/", {} },
        { "a wrong token", "/?token=" + otherToken, {} },
        { "a token one character short", "/?token=" + server.getToken().substr (1), {} },
        { "a wrong cookie", "/", { { "Cookie", "vantoli_token=" + otherToken } } },
        { "a foreign Host", withToken ("/"), { { "Host", "evil.example:" + std::to_string (server.getPort()) } } },
        { "a Host without the port", withToken ("/"), { { "Host", "127.0.0.1" } } },
        { "another origin", withToken ("/"), { { "Origin", "http://evil.example" } } },
        { "the events from another origin", withToken ("/__vantoli/events"), { { "Origin", "http://127.0.0.1:1" } } },
        { "the events fetched by another loopback page", withToken ("/__vantoli/events"), { { "Sec-Fetch-Site", "same-site" } } },
        { "the page framed by another site", withToken ("/"), { { "Sec-Fetch-Site", "cross-site" } } },
    };
    for (const auto& c : cases)
    {
        auto answer = client().Get (c.path.c_str(), c.headers);
        ASSERT_TRUE (answer) << c.label;
        EXPECT_EQ (answer->status, 403) << c.label;
        EXPECT_TRUE (answer->body.empty()) << c.label;
        EXPECT_FALSE (answer->has_header ("Set-Cookie")) << c.label;
    }
    EXPECT_EQ (server.openStreamCount(), 0);

    auto ownOrigin = client().Get (withToken ("/").c_str(), { { "Origin", "http://" + own() } });
    ASSERT_TRUE (ownOrigin);
    EXPECT_EQ (ownOrigin->status, 200);
}

TEST_F (PageServerTest, EmitTakesOnlyJsonObjectsWithANameFromItsOwnPage)
{
    struct Case
    {
        const char* label;
        std::string body;
        std::string type;
        httplib::Headers headers;
        int status;
    };
    const Case cases[] = {
        { "a form post", R"({"name":"ready","payload":{}})", "text/plain", {}, 403 },
        { "a urlencoded post", R"({"name":"ready","payload":{}})", "application/x-www-form-urlencoded", {}, 403 },
        { "another origin", R"({"name":"ready","payload":{}})", "application/json", { { "Origin", "http://evil.example" } }, 403 },
        { "not JSON", "ready", "application/json", {}, 400 },
        { "an array", R"(["ready",{}])", "application/json", {}, 400 },
        { "no name", R"({"payload":{}})", "application/json", {}, 400 },
        { "a numeric name", R"({"name":5,"payload":{}})", "application/json", {}, 400 },
        { "an empty name", R"({"name":"","payload":{}})", "application/json", {}, 400 },
        { "nested too deeply", R"({"name":"chain","payload":)" + std::string (5000, '[') + std::string (5000, ']') + "}", "application/json", {}, 400 },
        { "empty", "", "application/json", {}, 400 },
        { "broken UTF-8", "{\"name\":\"re\xc3\",\"payload\":{}}", "application/json", {}, 400 },
    };
    for (const auto& c : cases)
    {
        auto answer = emit (c.body, c.headers, c.type);
        ASSERT_TRUE (answer) << c.label;
        EXPECT_EQ (answer->status, c.status) << c.label;
    }
    pumpMessages();
    EXPECT_TRUE (received.empty());

    auto good = emit (R"({"name":"param","payload":{"id":"output","value":-3}})");
    ASSERT_TRUE (good);
    EXPECT_EQ (good->status, 204);
    auto put = client().Put (withToken ("/__vantoli/emit").c_str(), R"({"name":"ready"})", "application/json");
    ASSERT_TRUE (put);
    EXPECT_EQ (put->status, 403);
    pumpMessages();
    ASSERT_EQ (received.size(), 1u);
    EXPECT_EQ (received[0].first, "param");
    EXPECT_EQ ((int) received[0].second["value"], -3);
}

TEST_F (PageServerTest, ListensOnTheLoopbackAddressOnly)
{
    EXPECT_TRUE (connects ("127.0.0.1", server.getPort()));
    EXPECT_FALSE (connects ("127.0.0.2", server.getPort()));
}

TEST_F (PageServerTest, EventsReachOpenStreamsAndAreDroppedWhileNoneIsOpen)
{
    EXPECT_FALSE (server.isPageShowing());
    server.emitToPage ("dropped", juce::var (1));

    std::atomic<bool> done { false };
    std::string streamed;
    std::mutex streamedLock;
    std::thread reader ([&] {
        auto c = client();
        c.Get (withToken ("/__vantoli/events").c_str(), [&] (const char* data, size_t size) {
            const std::lock_guard<std::mutex> lock (streamedLock);
            streamed.append (data, size);
            return ! done.load();
        });
    });
    for (int i = 0; i < 200 && ! server.isPageShowing(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    ASSERT_TRUE (server.isPageShowing());

    auto* payload = new juce::DynamicObject();
    payload->setProperty ("key", "k.png");
    server.emitToPage ("imageReady", juce::var (payload));
    server.emitToPage ("error", juce::var());
    for (int i = 0; i < 200; ++i)
    {
        {
            const std::lock_guard<std::mutex> lock (streamedLock);
            if (streamed.find ("error") != std::string::npos)
                break;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    done = true;
    server.emitToPage ("wake", {}); // lets the reader see it is done
    reader.join();

    EXPECT_EQ (streamed.find ("dropped"), std::string::npos);
    const auto first = streamed.find ("data: {\"name\": \"imageReady\", \"payload\": {\"key\": \"k.png\"}}\n\n");
    const auto second = streamed.find ("data: {\"name\": \"error\", \"payload\": null}\n\n");
    EXPECT_NE (first, std::string::npos) << streamed;
    EXPECT_NE (second, std::string::npos) << streamed;
    EXPECT_LT (first, second);

    for (int i = 0; i < 400 && server.isPageShowing(); ++i)
    {
        server.emitToPage ("probe", {});
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    EXPECT_FALSE (server.isPageShowing()) << "a closed stream no longer counts";
}

TEST (PageServerLifetime, StopsPromptlyWithAStreamOpenAndNewServersGetNewTokens)
{
    std::string firstToken;
    {
        PageServer server;
        ASSERT_TRUE (server.start());
        firstToken = server.getToken();
        std::thread reader ([port = server.getPort(), token = server.getToken()] {
            httplib::Client c ("127.0.0.1", port);
            c.Get (("/__vantoli/events?token=" + token).c_str(), [] (const char*, size_t) { return true; });
        });
        for (int i = 0; i < 200 && ! server.isPageShowing(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        server.stop();
        reader.join();
    }
    PageServer second;
    ASSERT_TRUE (second.start());
    EXPECT_NE (second.getToken(), firstToken);
}
