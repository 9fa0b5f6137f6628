/*
 * Checks the page server with ordinary clients: what it serves and with which headers, which
 * requests it refuses by token, cookie, Host, Origin or fetch-site header, the event POST endpoint
 * and its body checks, the server-sent event stream, one-time browser codes swapped for the token
 * cookie, artwork typed by its content, and stopping with a stream open. The PageServerTest
 * fixture starts one server per test, records each event the page posts into `received`, and
 * builds clients and token-bearing paths for it. Tests call pumpMessages before reading
 * `received`.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "PageServer.h"
#include "ProtocolFixtures.h"
#include "RawSocket.h"

using namespace vantoli;
using vantoli::testing::pumpMessages;

namespace
{
struct PageServerTest : ::testing::Test
{
    PageServer server;
    // Filled by onPageEvent in the order events arrive.
    std::vector<std::pair<juce::String, juce::var>> received;

    void SetUp() override
    {
        // Installed before start(), so it is in place for every request the server takes.
        server.onPageEvent = [this] (const juce::String& name, const juce::var& payload) { received.emplace_back (name, payload); };
        // On failure, the server's own error text is printed with the failed assertion.
        ASSERT_TRUE (server.start()) << server.lastError();
    }

    std::string own() const { return "127.0.0.1:" + std::to_string (server.getPort()); }
    // Appends the token with "?" or "&" depending on whether the path already has a query:
    // "/plugin.css?v=1" becomes "/plugin.css?v=1&token=...".
    std::string withToken (const std::string& path) const { return path + (path.find ('?') == std::string::npos ? "?" : "&") + "token=" + server.getToken(); }

    // A new client for each call; short timeouts make a stuck request fail the test quickly.
    httplib::Client client() const
    {
        httplib::Client c ("127.0.0.1", server.getPort());
        c.set_connection_timeout (2);
        c.set_read_timeout (5);
        return c;
    }

    // POSTs the body to the emit endpoint with the token; `type` becomes the Content-Type, which
    // cases vary to see other types refused.
    httplib::Result emit (const std::string& body, const httplib::Headers& extra = {}, const std::string& type = "application/json")
    {
        return client().Post (withToken ("/__vantoli/emit").c_str(), extra, body, type.c_str());
    }
};

// True only when a TCP connect to address and port succeeds; the socket is closed either way.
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
    // The cookie name carries the port, so servers on different ports set different cookies.
    EXPECT_EQ (server.getCookieName(), "vantoli_token_" + std::to_string (server.getPort()));

    auto answer = client().Get (withToken ("/").c_str());
    ASSERT_TRUE (answer);
    EXPECT_EQ (answer->status, 200);
    EXPECT_EQ (answer->get_header_value ("Content-Type"), "text/html;charset=UTF-8");
    EXPECT_EQ (answer->get_header_value ("Set-Cookie"), server.getCookieName() + "=" + server.getToken() + "; HttpOnly; SameSite=Strict; Path=/");
    // The first "<head>" must be followed at once by the bridge script tag: the find for the
    // combined text lands at the same place as the find for "<head>" alone.
    EXPECT_EQ (answer->body.find ("<head><script src=\"/__vantoli/bridge.js\"></script>"), answer->body.find ("<head>"));
    EXPECT_FALSE (answer->has_header ("Access-Control-Allow-Origin"));
    EXPECT_EQ (answer->get_header_value ("X-Frame-Options"), "DENY");
    EXPECT_EQ (answer->get_header_value ("Content-Security-Policy"),
               "default-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");

    // Later requests may carry the cookie instead of the query.
    auto byCookie = client().Get ("/plugin.css?v=0123456789ab", { { "Cookie", "other=1; " + server.getCookieName() + "=" + server.getToken() } });
    ASSERT_TRUE (byCookie);
    // That Cookie header held another cookie before the server's own, so the server must pick its
    // name out of a list. A request let in by cookie gets no new Set-Cookie.
    EXPECT_EQ (byCookie->status, 200);
    EXPECT_EQ (byCookie->get_header_value ("Content-Type"), "text/css;charset=UTF-8");
    EXPECT_FALSE (byCookie->has_header ("Set-Cookie"));

    auto bridge = client().Get ("/__vantoli/bridge.js", { { "Cookie", server.getCookieName() + "=" + server.getToken() } });
    ASSERT_TRUE (bridge);
    EXPECT_EQ (bridge->status, 200);
    EXPECT_EQ (bridge->get_header_value ("Content-Type"), "text/javascript;charset=UTF-8");
    // The bridge script contains the text window.__JUCE__.backend.
    EXPECT_NE (bridge->body.find ("window.__JUCE__.backend"), std::string::npos);

    // With a valid token an unknown path is a 404, not a 403.
    auto missing = client().Get (withToken ("/nothing.js").c_str());
    ASSERT_TRUE (missing);
    EXPECT_EQ (missing->status, 404);
}

TEST_F (PageServerTest, RefusesEveryRequestThatIsNotFromItsOwnPage)
{
    // The same length as the real token, so refusal can't rest on length alone.
    const std::string otherToken (server.getToken().size(), 'a');
    struct Case
    {
        const char* label;
        std::string path;
        httplib::Headers headers;
    };
    // Each case fails exactly one requirement: token, cookie value, cookie name, Host, Origin or
    // Sec-Fetch-Site. The last two cases send a valid token yet must still be refused.
    const Case cases[] = {
        { "no token", "/", {} },
        { "a wrong token", "/?token=" + otherToken, {} },
        { "a token one character short", "/?token=" + server.getToken().substr (1), {} },
        { "a wrong cookie", "/", { { "Cookie", server.getCookieName() + "=" + otherToken } } },
        { "the token under another port's cookie", "/", { { "Cookie", "vantoli_token_1=" + server.getToken() } } },
        { "the token under a cookie of no port", "/", { { "Cookie", "vantoli_token=" + server.getToken() } } },
        { "the bridge script without the token", "/__vantoli/bridge.js", {} },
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
        // Every refusal is a 403 with an empty body and no cookie.
        EXPECT_EQ (answer->status, 403) << c.label;
        EXPECT_TRUE (answer->body.empty()) << c.label;
        EXPECT_FALSE (answer->has_header ("Set-Cookie")) << c.label;
    }
    // Refused event requests must not have opened a stream.
    EXPECT_EQ (server.openStreamCount(), 0);

    // An Origin equal to the server's own address is accepted.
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
    // Wrong content type or origin gives 403; bodies failing the JSON, object or name checks give
    // 400. The 5000-deep nesting must be refused rather than parsed, and "\xc3" starts a UTF-8
    // sequence the quote leaves unfinished.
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
    // Delivers queued events; an empty `received` shows none of the refused posts got through.
    pumpMessages();
    EXPECT_TRUE (received.empty());

    auto good = emit (R"({"name":"param","payload":{"id":"output","value":-3}})");
    ASSERT_TRUE (good);
    // 204: accepted, with no body.
    EXPECT_EQ (good->status, 204);
    auto put = client().Put (withToken ("/__vantoli/emit").c_str(), R"({"name":"ready"})", "application/json");
    ASSERT_TRUE (put);
    // Only POST is taken: PUT with a good body is refused.
    EXPECT_EQ (put->status, 403);
    pumpMessages();
    // Only the one good POST reached onPageEvent.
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
    // Emitted while no stream is open; the check at the end shows it was dropped, not queued.
    server.emitToPage ("dropped", juce::var (1));

    std::atomic<bool> done { false };
    std::string streamed;
    std::mutex streamedLock;
    // The reader holds the event stream open; its callback appends under the lock and returns
    // false once `done` is set, which ends the Get.
    std::thread reader ([&] {
        auto c = client();
        c.Get (withToken ("/__vantoli/events").c_str(), [&] (const char* data, size_t size) {
            const std::lock_guard<std::mutex> lock (streamedLock);
            streamed.append (data, size);
            return ! done.load();
        });
    });
    // Up to 200 × 5 ms for the server to count the stream.
    for (int i = 0; i < 200 && ! server.isPageShowing(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    ASSERT_TRUE (server.isPageShowing());

    auto* payload = new juce::DynamicObject();
    payload->setProperty ("key", "k.png");
    server.emitToPage ("imageReady", juce::var (payload));
    juce::String everyControlCharacter;
    // Characters 1 to 31, the control characters, which the title event must carry through JSON
    // escaping intact.
    for (juce::juce_wchar c = 1; c < 32; ++c)
        everyControlCharacter += juce::String::charToString (c);
    server.emitToPage ("title", everyControlCharacter);
    server.emitToPage ("error", juce::var());
    // Waits up to 1 s for the last event, "error", to arrive.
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
    // The callback runs only when data arrives, so one more event is needed for it to see `done`
    // and return false.
    server.emitToPage ("wake", {}); // lets the reader see it is done
    reader.join();

    EXPECT_EQ (streamed.find ("dropped"), std::string::npos);
    const auto first = streamed.find ("data: {\"name\":\"imageReady\",\"payload\":{\"key\":\"k.png\"}}\n\n");
    const auto second = streamed.find ("data: {\"name\":\"error\",\"payload\":null}\n\n");
    EXPECT_NE (first, std::string::npos) << streamed;
    EXPECT_NE (second, std::string::npos) << streamed;
    EXPECT_LT (first, second);

    // Every event is one line of JSON that a strict parser reads back as it was sent.
    const auto titleStart = streamed.find ("data: {\"name\":\"title\"");
    ASSERT_NE (titleStart, std::string::npos) << streamed;
    // Skips "data: " (6 characters) and takes the rest up to the newline; the whole JSON must sit
    // on that one line, so raw newlines in the title would break the parse.
    const auto titleLine = streamed.substr (titleStart + 6, streamed.find ('\n', titleStart) - titleStart - 6);
    nlohmann::json title;
    ASSERT_NO_THROW (title = nlohmann::json::parse (titleLine)) << titleLine;
    EXPECT_EQ (title["payload"].get<std::string>(), everyControlCharacter.toStdString());

    // Each probe is a write to the closed stream; they repeat up to 2 s until the server notices
    // and drops it.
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
        // Port and token are copied into the thread; a callback that always returns true keeps
        // reading until the server closes the stream.
        std::thread reader ([port = server.getPort(), token = server.getToken()] {
            httplib::Client c ("127.0.0.1", port);
            c.Get (("/__vantoli/events?token=" + token).c_str(), [] (const char*, size_t) { return true; });
        });
        for (int i = 0; i < 200 && ! server.isPageShowing(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        // stop() must end the open stream, or the reader's Get would not return and the join would
        // hang.
        server.stop();
        reader.join();
    }
    PageServer second;
    ASSERT_TRUE (second.start());
    // Each server draws a new token.
    EXPECT_NE (second.getToken(), firstToken);
}

namespace
{
// The token cookie a server's answer sets: "NAME=VALUE", without its attributes.
std::string cookieSetBy (const httplib::Result& answer)
{
    const auto header = answer->get_header_value ("Set-Cookie");
    // Keeps the text before the first ';': "name=tok; HttpOnly" gives "name=tok".
    return header.substr (0, header.find (';'));
}

// The text after "?code=", or an empty string when there is none.
std::string codeOf (const juce::String& address) { return address.fromFirstOccurrenceOf ("?code=", false, false).toStdString(); }
} // namespace

TEST_F (PageServerTest, TheBrowserGetsAOneTimeCodeThatItSwapsForTheCookie)
{
    const auto address = server.newBrowserAddress();
    EXPECT_TRUE (address.startsWith ("http://" + own() + "/?code=")) << address;
    const auto code = codeOf (address);
    EXPECT_EQ (code.size(), 32u);
    // The token itself never appears in the address.
    EXPECT_EQ (address.indexOf (juce::String (server.getToken())), -1) << "the address never holds the token";
    EXPECT_NE (codeOf (server.newBrowserAddress()), code) << "a new code each time";

    // As a browser opened by another program asks for it.
    const httplib::Headers navigation { { "Sec-Fetch-Site", "none" } };
    // "Sec-Fetch-Site: none" is what a browser sends for a navigation not started by a page.
    auto swapped = client().Get (("/?code=" + code).c_str(), navigation);
    ASSERT_TRUE (swapped);
    // A 303 to "/" that sets the token cookie, so the code doesn't stay in the address bar.
    EXPECT_EQ (swapped->status, 303);
    EXPECT_EQ (swapped->get_header_value ("Location"), "/");
    EXPECT_EQ (swapped->get_header_value ("Set-Cookie"), server.getCookieName() + "=" + server.getToken() + "; HttpOnly; SameSite=Strict; Path=/");
    EXPECT_TRUE (swapped->body.empty());

    auto page = client().Get ("/", { { "Cookie", cookieSetBy (swapped) }, { "Sec-Fetch-Site", "none" } });
    ASSERT_TRUE (page);
    EXPECT_EQ (page->status, 200);
    EXPECT_NE (page->body.find ("plugin.js"), std::string::npos);

    // A second server supplies a code it issued, which this server must refuse.
    PageServer other;
    ASSERT_TRUE (other.start());
    // Issued under the normal lifetime before it is set to zero, so it stays valid for the checks
    // below.
    const auto expiring = codeOf (server.newBrowserAddress());
    server.setCodeLifetime (std::chrono::milliseconds (0));
    // Issued with a zero lifetime, so it is expired at once.
    const auto expired = codeOf (server.newBrowserAddress());
    server.setCodeLifetime (PageServer::codeLifetime);
    // The first entry is the code swapped above, so a code works only once. Each entry must get
    // 403 and no cookie.
    const std::pair<const char*, std::string> refused[] = {
        { "a code used before", code },
        { "an expired code", expired },
        { "another server's code", codeOf (other.newBrowserAddress()) },
        { "a code one character short", codeOf (server.newBrowserAddress()).substr (1) },
        { "an empty code", "" },
        { "the token as a code", server.getToken() },
    };
    for (const auto& [label, wrong] : refused)
    {
        auto answer = client().Get (("/?code=" + wrong).c_str(), navigation);
        ASSERT_TRUE (answer) << label;
        EXPECT_EQ (answer->status, 403) << label;
        EXPECT_FALSE (answer->has_header ("Set-Cookie")) << label;
    }
    // A code is refused where the page's other rules refuse a request: from another site.
    auto framed = client().Get (("/?code=" + expiring).c_str(), { { "Sec-Fetch-Site", "cross-site" } });
    // A valid code sent from another site is refused.
    ASSERT_TRUE (framed);
    EXPECT_EQ (framed->status, 403);
    auto late = client().Get (("/?code=" + expiring).c_str(), navigation);
    ASSERT_TRUE (late);
    // The same code still swaps afterwards: a refused request does not spend it.
    EXPECT_EQ (late->status, 303) << "a refused request did not spend the code";
}

TEST_F (PageServerTest, ACodeIsRefusedOnceItsLifetimeHasPassed)
{
    // 300 ms: the first code is used in time, the second only after 400 ms.
    server.setCodeLifetime (std::chrono::milliseconds (300));
    const auto used = codeOf (server.newBrowserAddress());
    const auto late = codeOf (server.newBrowserAddress());
    auto inTime = client().Get (("/?code=" + used).c_str());
    ASSERT_TRUE (inTime);
    EXPECT_EQ (inTime->status, 303);
    std::this_thread::sleep_for (std::chrono::milliseconds (400));
    auto tooLate = client().Get (("/?code=" + late).c_str());
    ASSERT_TRUE (tooLate);
    EXPECT_EQ (tooLate->status, 403);
}

TEST (PageServerCookies, TwoServersInOneBrowserKeepTheirOwnCookies)
{
    PageServer first, second;
    ASSERT_TRUE (first.start());
    ASSERT_TRUE (second.start());
    ASSERT_NE (first.getCookieName(), second.getCookieName());

    // A browser sends every cookie of 127.0.0.1 to both ports.
    const auto swap = [] (PageServer& server) {
        // Redeems a fresh code and returns the NAME=VALUE cookie it set, or an empty string when
        // the request failed.
        httplib::Client c ("127.0.0.1", server.getPort());
        auto answer = c.Get (("/?code=" + codeOf (server.newBrowserAddress())).c_str());
        return answer ? cookieSetBy (answer) : std::string();
    };
    const auto jar = swap (first) + "; " + swap (second);
    for (auto* server : { &first, &second })
    {
        httplib::Client c ("127.0.0.1", server->getPort());
        auto page = c.Get ("/plugin.js", { { "Cookie", jar } });
        ASSERT_TRUE (page);
        EXPECT_EQ (page->status, 200) << jar;
    }
    // Each takes only its own.
    httplib::Client c ("127.0.0.1", first.getPort());
    // The first server's cookie name carrying the second server's token is refused: each server
    // checks only the value under its own name.
    auto crossed = c.Get ("/plugin.js", { { "Cookie", first.getCookieName() + "=" + second.getToken() } });
    ASSERT_TRUE (crossed);
    EXPECT_EQ (crossed->status, 403);
}

TEST (PageServerArtwork, ArtworkIsTypedByItsBytesAndNeverActsAsAPage)
{
    // Gives an unused path, made into a directory here and deleted at the end.
    juce::TemporaryFile folderName;
    const auto folder = folderName.getFile();
    ASSERT_TRUE (folder.createDirectory());
    // Short byte strings the server must type as each image; the length arguments keep the
    // embedded zero bytes.
    const std::string png ("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), jpeg ("\xff\xd8\xff\xe0\0\x10JFIF", 10), gif ("GIF89a\1\0\1\0", 10),
        webp ("RIFF\x1a\0\0\0WEBPVP8 ", 16);
    const std::string script = "<script>window.parent.__JUCE__.backend.emitEvent('signOut', {})</script>";
    struct Case
    {
        const char* key;
        std::string bytes;
        const char* type; // nullptr: not served
    };
    // The expected type follows the bytes, not the extension: "d.jpg" holding gif bytes is
    // image/gif, "f.png" holding jpeg bytes is image/jpeg. Markup, script, a truncated image and
    // an empty file get 404.
    const Case cases[] = {
        { "a.png", png, "image/png" },
        { "b.jpg", jpeg, "image/jpeg" },
        { "c.jpeg", jpeg, "image/jpeg" },
        { "d.jpg", gif, "image/gif" },
        { "e.jpg", webp, "image/webp" },
        { "f.png", jpeg, "image/jpeg" },
        { "page.html", "<!doctype html><html><head></head><body>" + script + "</body></html>", nullptr },
        { "icon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\">" + script + "</svg>", nullptr },
        { "code.js", "fetch('/__vantoli/emit')", nullptr },
        { "fake.png", "<html><head></head>" + script, nullptr },
        { "short.png", png.substr (0, 7), nullptr },
        { "empty.jpg", "", nullptr },
    };
    for (const auto& c : cases)
        ASSERT_TRUE (folder.getChildFile (c.key).replaceWithData (c.bytes.data(), c.bytes.size())) << c.key;

    // The constructor takes a function mapping an artwork key to a file, here a file in the
    // temporary folder.
    PageServer server ([folder] (const juce::String& key) { return folder.getChildFile (key); });
    ASSERT_TRUE (server.start());
    httplib::Client client ("127.0.0.1", server.getPort());
    for (const auto& c : cases)
    {
        auto answer = client.Get ("/img/" + std::string (c.key) + "?t=1&token=" + server.getToken());
        ASSERT_TRUE (answer) << c.key;
        if (c.type == nullptr)
        {
            EXPECT_EQ (answer->status, 404) << c.key;
            // A refused file's content, script included, must not show up in the answer.
            EXPECT_EQ (answer->body.find ("<script"), std::string::npos) << c.key;
            continue;
        }
        EXPECT_EQ (answer->status, 200) << c.key;
        EXPECT_EQ (answer->get_header_value ("Content-Type"), c.type) << c.key;
        EXPECT_EQ (answer->body, c.bytes) << c.key;
        // Served images carry a sandboxing policy and nosniff, so a browser won't run them as a
        // page.
        EXPECT_EQ (answer->get_header_value ("Content-Security-Policy"), "default-src 'none'; sandbox") << c.key;
        EXPECT_EQ (answer->get_header_value ("X-Content-Type-Options"), "nosniff") << c.key;
        EXPECT_FALSE (answer->has_header ("Set-Cookie")) << c.key;
    }
    folder.deleteRecursively();
}

TEST_F (PageServerTest, TheBridgeGoesIntoIndexHtmlOnly)
{
    const std::string tag = "/__vantoli/bridge.js";
    // The root, index.html and the root with a query all get index.html with the bridge tag.
    for (const char* path : { "/", "/index.html", "/?v=1" })
    {
        auto answer = client().Get (withToken (path).c_str());
        ASSERT_TRUE (answer) << path;
        EXPECT_NE (answer->body.find (tag), std::string::npos) << path;
    }
    // Every other embedded page file must come back exactly as embedded, with nothing added.
    for (const auto& name : webui::pageFileNames())
    {
        if (name == "index.html")
            continue;
        auto answer = client().Get (withToken ("/" + name.toStdString()).c_str());
        ASSERT_TRUE (answer) << name;
        EXPECT_EQ (answer->status, 200) << name;
        EXPECT_EQ (answer->body, std::string (webui::embeddedFile (name))) << name << " is served as it is";
    }
}

TEST_F (PageServerTest, AnEventBodyOverTheBoundIsRefusedBeforeItIsSent)
{
    // The head alone, announcing 2 MiB: the answer comes without any of the body.
    const auto raw = vantoli::testing::rawExchange (server.getPort(),
                                                    "POST " + withToken ("/__vantoli/emit") + " HTTP/1.1\r\nHost: " + own()
                                                        + "\r\nContent-Type: application/json\r\nContent-Length: 2097152\r\n\r\n");
    // The head announces 2097152 bytes (2 MiB) and no body follows; the 413 must arrive anyway.
    EXPECT_EQ (raw.substr (0, 12), "HTTP/1.1 413") << raw;

    // A body sent in chunks, without a length, is cut once it passes the bound.
    const std::string big = R"({"name":"param","payload":{"pad":")" + std::string (PageServer::maxEmitBytes, 'x') + "\"}}";
    // The body exceeds maxEmitBytes by the JSON around its padding.
    httplib::Client c ("127.0.0.1", server.getPort());
    auto chunked = c.Post (withToken ("/__vantoli/emit").c_str(),
                           [&big] (size_t offset, httplib::DataSink& sink) {
                               if (offset >= big.size())
                                   sink.done();
                               else if (! sink.write (big.data() + offset, std::min<size_t> (big.size() - offset, 65536)))
                                   return false;
                               return true;
                           },
                           "application/json");
    // Either the upload fails or the server answers with an error status.
    EXPECT_TRUE (! chunked || chunked->status >= 400) << (chunked ? chunked->status : 0);
    pumpMessages();
    EXPECT_TRUE (received.empty());

    // After the oversize body the server still takes a normal event.
    auto small = emit (R"({"name":"param","payload":{"id":"output","value":-3}})");
    ASSERT_TRUE (small);
    EXPECT_EQ (small->status, 204);
}
