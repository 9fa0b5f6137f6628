/*
 * Serves the window's page over HTTP on the loopback address with libmicrohttpd, whose internal
 * thread calls answer() several times per request. The first call runs check() on the request's
 * head (host, origin, fetch site, code or token, method, length) and picks a Route, which is kept
 * in a heap Request. Later calls gather an event's body, and the last call queues the answer
 * through the route's handler. requestEnded() frees the Request and tells PageStreams and
 * PageConnections that the request is over. A watcher thread, started by start() and joined by
 * stop(), drives both of those every watchInterval.
 */
#include "PageServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <microhttpd.h>

#include "ConstantTime.h"
#include "PageEvent.h"
#include "PageJson.h"
#include "PageRequestRules.h"
#include "SecureRandom.h"
#include "Utf8Text.h"

namespace vantoli
{
namespace
{
// Paths are compared whole against the request URL. Every path under bridgePrefix counts as a
// bridge endpoint for the Sec-Fetch-Site rule, bridge.js included.
constexpr const char* eventsPath = "/__vantoli/events";
constexpr const char* emitPath = "/__vantoli/emit";
constexpr const char* bridgePath = "/__vantoli/bridge.js";
constexpr const char* bridgePrefix = "/__vantoli/";

// The page loads only its own files, talks only to this server and is never framed.
constexpr const char* pagePolicy = "default-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
// Artwork comes from the catalogue's servers: whatever a file holds, it is never run as a
// document of this origin.
constexpr const char* artworkPolicy = "default-src 'none'; sandbox";

// A connection idle this long (nothing read or written) is closed; a waiting stream is
// never idle this long, as it is kept alive far more often.
constexpr unsigned idleSeconds = 10;
// Bytes a connection may use for its request's head and its answer's head; a request
// with more header text is answered 431 by the server itself.
constexpr size_t connectionMemory = 16 << 10;
// Passed to PageConnections together with headerTime and maxWaitingConnections; what each one
// bounds is decided there.
constexpr auto keepAliveTime = std::chrono::seconds (3);
constexpr size_t maxWaitingConnections = 32;
// A stream with no text queued for this long gets an idle comment. The watcher checks every
// watchInterval, so with 2 s and 100 ms the comment goes out between 2.0 and 2.1 s after the last
// text.
constexpr auto streamKeepAlive = std::chrono::seconds (2);
constexpr auto watchInterval = std::chrono::milliseconds (100);
// How long stop() waits for the streams to be removed before it stops the daemon anyway.
constexpr auto streamPatienceOnStop = std::chrono::milliseconds (250);

// Null when the header is absent. Callers wrap the result in text(), so the rules see an empty
// view instead.
const char* header (MHD_Connection* connection, const char* name)
{
    return MHD_lookup_connection_value (connection, MHD_HEADER_KIND, name);
}

std::string_view text (const char* value) { return value != nullptr ? std::string_view (value) : std::string_view(); }

// A zero-length body from a persistent buffer, so nothing is copied or freed.
MHD_Response* emptyAnswer() { return MHD_create_response_from_buffer (0, nullptr, MHD_RESPMEM_PERSISTENT); }

// Takes ownership of the answer. MHD keeps its own reference to a queued response, so this one is
// released either way. A null answer (creation failed) returns MHD_NO, which ends the connection.
int queue (MHD_Connection* connection, unsigned status, MHD_Response* answer)
{
    if (answer == nullptr)
        return MHD_NO;
    const auto queued = MHD_queue_response (connection, status, answer);
    MHD_destroy_response (answer);
    return queued;
}

// An answer with no body; a refusal also ends the connection.
int answerEmpty (MHD_Connection* connection, unsigned status)
{
    // For example, 403, 400, 413 and 431 get Connection: close, while 404 and 204 leave the
    // connection open for another request.
    auto* answer = emptyAnswer();
    if (answer != nullptr && status >= 400 && status != MHD_HTTP_NOT_FOUND)
        MHD_add_response_header (answer, MHD_HTTP_HEADER_CONNECTION, "close");
    return queue (connection, status, answer);
}

int refuse (MHD_Connection* connection) { return answerEmpty (connection, MHD_HTTP_FORBIDDEN); }

// MHD copies the bytes, so the caller's buffer (often a local string) may go away once this
// returns.
MHD_Response* bytesAnswer (const void* data, size_t size)
{
    return MHD_create_response_from_buffer (size, const_cast<void*> (data), MHD_RESPMEM_MUST_COPY);
}

void addCommonHeaders (MHD_Response* answer, const char* contentType)
{
    MHD_add_response_header (answer, MHD_HTTP_HEADER_CONTENT_TYPE, contentType);
    MHD_add_response_header (answer, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    MHD_add_response_header (answer, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header (answer, "Referrer-Policy", "no-referrer");
    // Shown as a top-level page only: a framing page could steer the user's clicks.
    MHD_add_response_header (answer, "X-Frame-Options", "DENY");
}

// index.html with the bridge put in first, so that it is there before the page's scripts run.
std::string withBridge (std::string_view html)
{
    // The tag goes in right after the first literal "<head>". A head tag with attributes is not
    // matched, and then the tag is put in front of the whole document.
    const std::string tag = std::string ("<script src=\"") + bridgePath + "\"></script>";
    std::string page (html);
    const auto head = page.find ("<head>");
    if (head == std::string::npos)
        return tag + page;
    // 6 is the length of "<head>". For a head found at index 15, the script tag goes in at index
    // 21, just inside it.
    return page.insert (head + 6, tag);
}
} // namespace

// What a request that is let in goes on to do.
enum class PageServer::Route
{
    file,
    stream,
    emit,
    code
};

// What the server keeps for one request while it is under way.
struct PageServer::Request
{
    // Null when the connection had no socket context; requestBegan and requestEnded are then
    // skipped.
    void* connection = nullptr; // the handle in `connections`
    Route route = Route::file;
    // Set when the query carried the token. serveFile then sets the cookie, so the page's later
    // requests, which carry no query, still pass.
    bool tokenInQuery = false;
    std::string code;
    std::string body;
    // Held here so that requestEnded can remove the stream from PageStreams when the request ends.
    std::shared_ptr<PageStreams::Stream> stream;
};

PageServer::PageServer (webui::ImageFileLookup lookup)
    : imageFileForKey (std::move (lookup)),
      token (secureRandomHex (32).toStdString()),
      connections ({ headerTime, keepAliveTime, maxWaitingConnections }),
      streams (maxStreams, streamKeepAlive)
{
    // Lets calls posted to the message thread skip a destroyed server. The destructor clears
    // masterReference only after stop().
    weakThis = this;
}

PageServer::~PageServer()
{
    // Stops first, so no server or watcher thread can call back into members while they are
    // destroyed.
    stop();
    masterReference.clear();
}

// One name per port; for example, port 8080 gives vantoli_token_8080. The port is 0 until start()
// succeeds.
std::string PageServer::getCookieName() const { return "vantoli_token_" + std::to_string (port.load()); }

juce::String PageServer::getPageUrl() const
{
    return "http://127.0.0.1:" + juce::String (port.load()) + "/?token=" + juce::String (token);
}

juce::String PageServer::newBrowserAddress()
{
    if (! isRunning())
        return {};
    // An empty code from OneTimeCodes yields an empty address rather than a useless one.
    const auto code = codes.issue();
    if (code.empty())
        return {};
    return "http://127.0.0.1:" + juce::String (port.load()) + "/?code=" + juce::String (code);
}

bool PageServer::start()
{
    // A token shorter than 32 characters is taken as a failed random source; the server does not
    // start without its secret.
    if (token.size() < 32)
    {
        error = "The window could not get a secret from the system's random source.";
        return false;
    }
    sockaddr_in loopback {};
    loopback.sin_family = AF_INET;
    // Port 0 lets the system pick a free port, which is read back once the daemon has started.
    loopback.sin_port = 0;
    loopback.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

    // The callbacks are captureless lambdas. The server comes back to them as the void* closure
    // argument, registered as `this` below.
    const auto access = [] (void* server, MHD_Connection* connection, const char* url, const char* method, const char*,
                            const char* upload, size_t* uploadSize, void** context) -> MHD_Result {
        return static_cast<MHD_Result> (static_cast<PageServer*> (server)->answer (connection, url, method, upload, uploadSize, context));
    };
    const auto completed = [] (void* server, MHD_Connection*, void** context, MHD_RequestTerminationCode) {
        // Runs once per request. The context is reset because requestEnded has deleted the Request
        // it pointed to.
        static_cast<PageServer*> (server)->requestEnded (*context);
        *context = nullptr;
    };
    // Works per socket, not per request. PageConnections gets a handle when a socket opens, kept
    // as MHD's socket context, and is told when that socket closes.
    const auto notify = [] (void* server, MHD_Connection* connection, void** socketContext, MHD_ConnectionNotificationCode code) {
        auto& self = *static_cast<PageServer*> (server);
        if (code == MHD_CONNECTION_NOTIFY_STARTED)
        {
            const auto* info = MHD_get_connection_info (connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            *socketContext = info != nullptr ? self.connections.opened (info->connect_fd) : nullptr;
        }
        else if (*socketContext != nullptr)
        {
            self.connections.closed (*socketContext);
            *socketContext = nullptr;
        }
    };
    // MHD calls the URI log callback as soon as the request line is read, before the headers,
    // which marks that point for PageConnections.
    const auto requestLine = [] (void* server, const char*, MHD_Connection* connection) -> void* {
        if (const auto* info = MHD_get_connection_info (connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
            info != nullptr && info->socket_context != nullptr)
            static_cast<PageServer*> (server)->connections.requestLineRead (info->socket_context);
        return nullptr; // the request's own context is made when its headers are in
    };
    // Stored in variables of the exact callback types because MHD_start_daemon takes its options
    // as varargs, where a lambda object is not converted to a function pointer.
    MHD_AccessHandlerCallback accessHandler = access;
    MHD_RequestCompletedCallback completedHandler = completed;
    MHD_NotifyConnectionCallback notifyHandler = notify;
    void* (*requestLineHandler) (void*, const char*, MHD_Connection*) = requestLine;

    // One internal thread serves every connection. Suspend and resume must be enabled because
    // PageStreams suspends stream connections that have nothing to send.
    daemon = MHD_start_daemon (MHD_USE_AUTO_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr, accessHandler, this,
                               MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*> (&loopback),
                               MHD_OPTION_CONNECTION_LIMIT, maxConnections,
                               MHD_OPTION_CONNECTION_MEMORY_LIMIT, connectionMemory,
                               MHD_OPTION_CONNECTION_TIMEOUT, idleSeconds,
                               MHD_OPTION_NOTIFY_COMPLETED, completedHandler, this,
                               MHD_OPTION_NOTIFY_CONNECTION, notifyHandler, this,
                               MHD_OPTION_URI_LOG_CALLBACK, requestLineHandler, this,
                               MHD_OPTION_END);
    const auto* bound = daemon != nullptr ? MHD_get_daemon_info (daemon, MHD_DAEMON_INFO_BIND_PORT) : nullptr;
    // No info, or port 0, means no socket was bound. The daemon is stopped and cleared, so
    // isRunning() stays false.
    if (bound == nullptr || bound->port == 0)
    {
        error = "The window could not open its page server on 127.0.0.1.";
        if (daemon != nullptr)
            MHD_stop_daemon (daemon);
        daemon = nullptr;
        return false;
    }
    // Atomic because getPort(), getPageUrl() and getCookieName() may read it on other threads.
    port = bound->port;
    {
        const std::lock_guard<std::mutex> guard (watchLock);
        // Set under watchLock before the thread starts, so watch() finds it true on its first
        // check.
        watching = true;
    }
    watcher = std::thread ([this] { watch(); });
    return true;
}

void PageServer::stop()
{
    // The watcher is joined first, so it no longer touches streams or connections. The streams are
    // closed next, and the daemon last.
    if (daemon == nullptr)
        return;
    {
        const std::lock_guard<std::mutex> guard (watchLock);
        watching = false;
    }
    watchWake.notify_all();
    if (watcher.joinable())
        watcher.join();
    // Every stream is resumed and ends before the server stops, which it may not do with
    // a connection suspended.
    streams.closeAll (streamPatienceOnStop);
    // Quiescing stops accepting and hands the listening socket back, which MHD_stop_daemon then
    // leaves open; it is closed here.
    const auto listening = MHD_quiesce_daemon (daemon);
    MHD_stop_daemon (daemon);
    daemon = nullptr;
    if (listening != MHD_INVALID_SOCKET)
        ::close (listening);
}

void PageServer::watch()
{
    // The lock is held while cutOverdue and keepAlive run and is released only during the wait, so
    // stop() clearing watching waits for the current pass to finish.
    std::unique_lock<std::mutex> guard (watchLock);
    while (watching)
    {
        // Wakes after watchInterval, or at once when stop() clears watching; the predicate covers
        // spurious wake-ups.
        watchWake.wait_for (guard, watchInterval, [this] { return ! watching; });
        connections.cutOverdue();
        streams.keepAlive();
    }
}

void PageServer::emitToPage (const juce::String& name, const juce::var& payload)
{
    // The var below takes ownership of this DynamicObject.
    auto* message = new juce::DynamicObject();
    message->setProperty ("name", name);
    message->setProperty ("payload", payload);
    // Server-sent event framing: a data line ended by a blank line. Streams with no room left drop
    // the message.
    streams.publish ("data: " + toPageJson (juce::var (message)) + "\n\n");
}

void PageServer::deliver (const juce::String& name, const juce::var& payload)
{
    // Called on the server thread. The event reaches onPageEvent later, on the message thread.
    juce::MessageManager::callAsync ([weak = weakThis, name, payload] {
        if (auto* self = weak.get(); self != nullptr && self->onPageEvent != nullptr)
            self->onPageEvent (name, payload);
    });
}

int PageServer::answer (MHD_Connection* connection, const char* url, const char* method, const char* upload,
                        size_t* uploadSize, void** context)
{
    // The first call has the request's head: what is refused is answered at once, and the
    // connection then ends. The rest is answered once the whole request is in; an answer
    // queued before that would end the connection too.
    if (*context == nullptr)
    {
        // Freed only in requestEnded, through the completion callback.
        auto* request = new Request();
        if (const auto* info = MHD_get_connection_info (connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT))
            request->connection = info->socket_context;
        if (request->connection != nullptr)
            connections.requestBegan (request->connection);
        *context = request;
        // A queued refusal ends the request. MHD_YES with nothing queued asks MHD for the rest of
        // the request.
        return check (connection, url, method, *request);
    }
    auto& request = *static_cast<Request*> (*context);
    // Body chunks arrive in calls with a non-zero size. Setting *uploadSize to 0 tells MHD that
    // the whole chunk was taken.
    if (*uploadSize > 0)
    {
        // Only events have a body; one sent without its length ends the connection once
        // it grows past the bound.
        if (request.route != Route::emit || request.body.size() + *uploadSize > maxEmitBytes)
            return MHD_NO;
        // Reached only within the bound. For example, 1,048,000 bytes held plus a 1,000-byte chunk
        // comes to 1,049,000, which is over 1,048,576 and was stopped above.
        request.body.append (upload, *uploadSize);
        *uploadSize = 0;
        return MHD_YES;
    }
    // The final call, with no upload left, queues the answer for the route that check() chose.
    switch (request.route)
    {
        case Route::emit: return finishEmit (connection, request);
        case Route::stream: return openStream (connection, request);
        case Route::file: return serveFile (connection, url, request.tokenInQuery);
        case Route::code: return redeemCode (connection, request.code);
    }
    return MHD_NO;
}

int PageServer::check (MHD_Connection* connection, const std::string& path, const std::string& method, Request& request)
{
    // Counts every header. More than maxHeaders is answered 431 before any other rule runs.
    if (MHD_get_connection_values (connection, MHD_HEADER_KIND, nullptr, nullptr) > maxHeaders)
        return answerEmpty (connection, MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE);

    // rfind at position 0 tests for the prefix: "/__vantoli/events" is a bridge endpoint,
    // "/index.html" is not.
    const bool bridgeEndpoint = path.rfind (bridgePrefix, 0) == 0;
    const auto* origin = header (connection, MHD_HTTP_HEADER_ORIGIN);
    // Host, Origin and Sec-Fetch-Site are tested before any secret, so a page of another origin is
    // refused even when it brings a code.
    if (! pagerules::isOwnHost (text (header (connection, MHD_HTTP_HEADER_HOST)), port)
        || (origin != nullptr && ! pagerules::isOwnOrigin (origin, port))
        || ! pagerules::isOwnFetchSite (text (header (connection, "Sec-Fetch-Site")), bridgeEndpoint))
        return refuse (connection);

    const bool isGet = method == MHD_HTTP_METHOD_GET;
    if (isGet && path == "/")
    {
        // A code request needs no token or cookie, because the default browser has neither yet;
        // redeemCode decides on it.
        if (const auto* code = MHD_lookup_connection_value (connection, MHD_GET_ARGUMENT_KIND, "code"))
        {
            request.route = Route::code;
            request.code = code;
            return MHD_YES;
        }
    }

    const auto cookie = pagerules::cookieValue (text (header (connection, MHD_HTTP_HEADER_COOKIE)), getCookieName());
    // Either a matching query token or a matching cookie lets the request in. tokenInQuery is kept
    // for serveFile.
    request.tokenInQuery = equalInConstantTime (text (MHD_lookup_connection_value (connection, MHD_GET_ARGUMENT_KIND, "token")), token);
    const bool cookieMatches = equalInConstantTime (cookie, token);
    if (! request.tokenInQuery && ! cookieMatches)
        return refuse (connection);

    if (path == eventsPath)
    {
        request.route = Route::stream;
        // The route is set even on refusal, but the 403 is already queued, so the route is never
        // used.
        return isGet ? MHD_YES : refuse (connection);
    }
    if (path == emitPath)
    {
        if (method != MHD_HTTP_METHOD_POST || ! pagerules::isJsonContentType (text (header (connection, MHD_HTTP_HEADER_CONTENT_TYPE))))
            return refuse (connection);
        // Refused before any of the body is read.
        if (! pagerules::isLengthWithin (text (header (connection, MHD_HTTP_HEADER_CONTENT_LENGTH)), maxEmitBytes))
            return answerEmpty (connection, MHD_HTTP_CONTENT_TOO_LARGE);
        request.route = Route::emit;
        return MHD_YES;
    }
    // Every other path is a file, read with GET or HEAD only.
    request.route = Route::file;
    return isGet || method == MHD_HTTP_METHOD_HEAD ? MHD_YES : refuse (connection);
}

int PageServer::finishEmit (MHD_Connection* connection, Request& request)
{
    const auto event = readPageEvent (request.body);
    // Frees up to maxEmitBytes as soon as the body is parsed.
    request.body = {};
    // A body that does not parse as a page event is answered 400, and the connection closes.
    if (! event.has_value())
        return answerEmpty (connection, MHD_HTTP_BAD_REQUEST);
    deliver (event->name, event->payload);
    // Answered 204 with no body; the event itself is handled later on the message thread.
    return answerEmpty (connection, MHD_HTTP_NO_CONTENT);
}

int PageServer::openStream (MHD_Connection* connection, Request& request)
{
    // Null once closeAll() has run; the request is then answered 403.
    auto stream = streams.open (connection);
    if (stream == nullptr)
        return refuse (connection);
    auto* answer = streams.makeAnswer (stream);
    // Kept before the answer is checked, so requestEnded removes the stream even when no answer
    // could be made.
    request.stream = std::move (stream);
    if (answer == nullptr)
        return MHD_NO;
    MHD_add_response_header (answer, MHD_HTTP_HEADER_CONTENT_TYPE, "text/event-stream");
    MHD_add_response_header (answer, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    return queue (connection, MHD_HTTP_OK, answer);
}

int PageServer::serveFile (MHD_Connection* connection, const std::string& path, bool tokenInQuery)
{
    MHD_Response* answer = nullptr;
    if (path == bridgePath)
    {
        // bridge.js comes from the embedded files rather than findResource, and it is served under
        // the page policy.
        const auto bridge = webui::embeddedFile ("bridge.js");
        answer = bytesAnswer (bridge.data(), bridge.size());
        if (answer != nullptr)
        {
            addCommonHeaders (answer, "text/javascript;charset=UTF-8");
            MHD_add_response_header (answer, "Content-Security-Policy", pagePolicy);
        }
    }
    else if (const auto resource = webui::findResource (textFromUtf8 (path), imageFileForKey))
    {
        const auto* bytes = reinterpret_cast<const char*> (resource->data.data());
        // Artwork bytes go out untouched under the sandbox policy; the page's own files get
        // pagePolicy.
        if (resource->isArtwork)
        {
            answer = bytesAnswer (bytes, resource->data.size());
            if (answer != nullptr)
            {
                addCommonHeaders (answer, resource->mimeType.toRawUTF8());
                MHD_add_response_header (answer, "Content-Security-Policy", artworkPolicy);
            }
        }
        else
        {
            const std::string_view file (bytes, resource->data.size());
            // Only index.html gets the bridge script; other files are sent as stored.
            const auto body = resource->name == "index.html" ? withBridge (file) : std::string (file);
            answer = bytesAnswer (body.data(), body.size());
            if (answer != nullptr)
            {
                addCommonHeaders (answer, resource->mimeType.toRawUTF8());
                MHD_add_response_header (answer, "Content-Security-Policy", pagePolicy);
                // Set only when the token came in the query. A page loaded by getPageUrl() then
                // keeps access through the cookie on its later requests.
                if (tokenInQuery)
                    MHD_add_response_header (answer, MHD_HTTP_HEADER_SET_COOKIE,
                                             (getCookieName() + "=" + token + "; HttpOnly; SameSite=Strict; Path=/").c_str());
            }
        }
    }
    else
        return answerEmpty (connection, MHD_HTTP_NOT_FOUND);
    // The answer is null here when creation failed; queue() then returns MHD_NO.
    return queue (connection, MHD_HTTP_OK, answer);
}

int PageServer::redeemCode (MHD_Connection* connection, const std::string& code)
{
    // A code that redeem() rejects is answered 403.
    if (! codes.redeem (code))
        return refuse (connection);
    auto* answer = emptyAnswer();
    if (answer == nullptr)
        return MHD_NO;
    // The address bar loses the spent code; the page is opened again by the cookie.
    MHD_add_response_header (answer, MHD_HTTP_HEADER_LOCATION, "/");
    MHD_add_response_header (answer, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    MHD_add_response_header (answer, "Referrer-Policy", "no-referrer");
    MHD_add_response_header (answer, MHD_HTTP_HEADER_SET_COOKIE,
                             (getCookieName() + "=" + token + "; HttpOnly; SameSite=Strict; Path=/").c_str());
    // 303 makes the browser follow with a GET to "/", now carrying the cookie and no code.
    return queue (connection, MHD_HTTP_SEE_OTHER, answer);
}

void PageServer::requestEnded (void* context)
{
    // Takes ownership, so the Request is deleted on every path. The context is null when no
    // Request was made.
    std::unique_ptr<Request> request (static_cast<Request*> (context));
    if (request == nullptr)
        return;
    if (request->stream != nullptr)
        streams.ended (request->stream);
    if (request->connection != nullptr)
        connections.requestEnded (request->connection);
}
} // namespace vantoli
