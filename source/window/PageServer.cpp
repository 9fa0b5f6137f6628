#include "PageServer.h"

#include <httplib.h>

#include "ConstantTime.h"
#include "PageEvent.h"
#include "PageRequestRules.h"
#include "SecureRandom.h"

namespace vantoli
{
namespace
{
constexpr const char* eventsPath = "/__vantoli/events";
constexpr const char* emitPath = "/__vantoli/emit";
constexpr const char* cookieName = "vantoli_token";
// A page event is a few kilobytes at most (a whole chain); anything far larger is refused.
constexpr size_t maxEmitBytes = 1 << 20;
// Events waiting for a stream that stopped reading; beyond this they are dropped.
constexpr size_t maxQueuedEvents = 4096;
// An idle stream sends a comment this often, which finds streams whose reader is gone.
constexpr auto keepAliveInterval = std::chrono::seconds (2);

void refuse (httplib::Response& response)
{
    response.status = 403;
    response.body.clear();
    response.headers.clear();
}

std::string injectBridge (std::string_view html)
{
    const auto bridge = webui::embeddedFile ("bridge.js");
    const std::string tag = "<script>" + std::string (bridge) + "</script>";
    std::string page (html);
    const auto head = page.find ("<head>");
    if (head == std::string::npos)
        return tag + page;
    return page.insert (head + 6, tag);
}
} // namespace

struct PageServer::Stream
{
    std::deque<std::string> pending;
};

PageServer::PageServer (webui::ImageFileLookup lookup)
    : imageFileForKey (std::move (lookup)),
      token (secureRandomHex (32).toStdString())
{
    weakThis = this;
}

PageServer::~PageServer()
{
    stop();
    masterReference.clear();
}

juce::String PageServer::getPageUrl() const
{
    return "http://127.0.0.1:" + juce::String (port) + "/?token=" + juce::String (token);
}

bool PageServer::start()
{
    if (token.size() < 32)
    {
        error = "The window could not get a secret from the system's random source.";
        return false;
    }
    server = std::make_unique<httplib::Server>();
    server->new_task_queue = [] { return new httplib::ThreadPool (8); };
    server->set_payload_max_length (maxEmitBytes);
    server->set_keep_alive_timeout (1);
    server->set_read_timeout (5, 0);
    installRoutes();

    port = server->bind_to_any_port ("127.0.0.1");
    if (port <= 0)
    {
        error = "The window could not open its page server on 127.0.0.1.";
        server.reset();
        return false;
    }
    serverThread = std::thread ([s = server.get()] { s->listen_after_bind(); });
    // stop() only reaches a server that is running: wait until it is.
    for (int i = 0; i < 2000 && ! server->is_running(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    return true;
}

void PageServer::stop()
{
    {
        const std::lock_guard<std::mutex> lock (streamLock);
        stopping = true;
    }
    streamWake.notify_all();
    if (server != nullptr)
        server->stop();
    if (serverThread.joinable())
        serverThread.join();
    server.reset();
}

void PageServer::emitToPage (const juce::String& name, const juce::var& payload)
{
    auto* message = new juce::DynamicObject();
    message->setProperty ("name", name);
    message->setProperty ("payload", payload);
    auto text = "data: " + juce::JSON::toString (juce::var (message), true).toStdString() + "\n\n";
    {
        const std::lock_guard<std::mutex> lock (streamLock);
        for (auto& stream : openStreams)
            if (stream->pending.size() < maxQueuedEvents)
                stream->pending.push_back (text);
    }
    streamWake.notify_all();
}

void PageServer::deliver (const juce::String& name, const juce::var& payload)
{
    juce::MessageManager::callAsync ([weak = weakThis, name, payload] {
        if (auto* self = weak.get(); self != nullptr && self->onPageEvent != nullptr)
            self->onPageEvent (name, payload);
    });
}

void PageServer::installRoutes()
{
    server->set_pre_routing_handler ([this] (const httplib::Request& request, httplib::Response& response) {
        const bool bridgeEndpoint = request.path.rfind ("/__vantoli/", 0) == 0;
        const bool allowed = pagerules::isOwnHost (request.get_header_value ("Host"), port)
            && (! request.has_header ("Origin") || pagerules::isOwnOrigin (request.get_header_value ("Origin"), port))
            && pagerules::isOwnFetchSite (request.get_header_value ("Sec-Fetch-Site"), bridgeEndpoint)
            && (equalInConstantTime (request.get_param_value ("token"), token)
                || equalInConstantTime (pagerules::cookieValue (request.get_header_value ("Cookie"), cookieName), token));
        if (allowed)
            return httplib::Server::HandlerResponse::Unhandled;
        refuse (response);
        return httplib::Server::HandlerResponse::Handled;
    });

    server->Get (eventsPath, [this] (const httplib::Request&, httplib::Response& response) {
        auto stream = std::make_shared<Stream>();
        {
            const std::lock_guard<std::mutex> lock (streamLock);
            if (stopping)
                return refuse (response);
            openStreams.push_back (stream);
            ++streams;
        }
        response.set_header ("Cache-Control", "no-store");
        response.set_chunked_content_provider (
            "text/event-stream",
            [this, stream] (size_t, httplib::DataSink& sink) {
                std::deque<std::string> batch;
                {
                    std::unique_lock<std::mutex> lock (streamLock);
                    streamWake.wait_for (lock, keepAliveInterval, [&] { return stopping || ! stream->pending.empty(); });
                    if (stopping)
                        return false;
                    batch.swap (stream->pending);
                }
                if (batch.empty())
                    batch.push_back (": idle\n\n");
                for (const auto& text : batch)
                    if (! sink.write (text.data(), text.size()))
                        return false;
                return true;
            },
            [this, stream] (bool) {
                const std::lock_guard<std::mutex> lock (streamLock);
                openStreams.erase (std::remove (openStreams.begin(), openStreams.end(), stream), openStreams.end());
                --streams;
            });
    });

    server->Post (emitPath, [this] (const httplib::Request& request, httplib::Response& response) {
        if (! pagerules::isJsonContentType (request.get_header_value ("Content-Type")))
            return refuse (response);
        const auto event = readPageEvent (request.body);
        if (! event.has_value())
        {
            response.status = 400;
            return;
        }
        deliver (event->name, event->payload);
        response.status = 204;
    });

    server->Get (".*", [this] (const httplib::Request& request, httplib::Response& response) {
        const auto resource = webui::findResource (juce::String::fromUTF8 (request.path.c_str()), imageFileForKey);
        if (! resource.has_value())
        {
            response.status = 404;
            return;
        }
        const auto* bytes = reinterpret_cast<const char*> (resource->data.data());
        std::string body (bytes, resource->data.size());
        if (resource->mimeType.startsWith ("text/html"))
            body = injectBridge (body);
        response.set_content (std::move (body), resource->mimeType.toRawUTF8());
        response.set_header ("Cache-Control", "no-store");
        // Shown as a top-level page only: the token cookie reaches every page on this
        // address whatever its port, and a framing page could steer the user's clicks.
        response.set_header ("X-Frame-Options", "DENY");
        response.set_header ("Content-Security-Policy", "frame-ancestors 'none'");
        response.set_header ("X-Content-Type-Options", "nosniff");
        response.set_header ("Referrer-Policy", "no-referrer");
        if (request.has_param ("token"))
            response.set_header ("Set-Cookie", std::string (cookieName) + "=" + token + "; HttpOnly; SameSite=Strict; Path=/");
    });

    const auto refuseAll = [] (const httplib::Request&, httplib::Response& response) { refuse (response); };
    server->Post (".*", refuseAll);
    server->Put (".*", refuseAll);
    server->Patch (".*", refuseAll);
    server->Delete (".*", refuseAll);
    server->Options (".*", refuseAll);
}
} // namespace vantoli
