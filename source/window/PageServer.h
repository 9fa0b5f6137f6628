#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <juce_events/juce_events.h>

#include "OneTimeCodes.h"
#include "PageConnections.h"
#include "PageStreams.h"
#include "UiTransport.h"
#include "WebResources.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace vantoli
{
// The window's transport on platforms whose web view cannot serve the page itself: an
// HTTP server on 127.0.0.1 at a port the system chooses, inside the plug-in, one per
// open window. It serves the page files (index.html with the bridge script put in), the
// cached artwork, a stream of native events (GET /__vantoli/events) and takes the page's
// events (POST /__vantoli/emit).
//
// Every request must carry the window's secret token (query parameter `token`, or the
// cookie the first page answer sets, named after this server's port), name this server
// in its Host header, and come from no other origin; anything else is refused with 403
// and no body. The default browser is sent to the page with a one-time code instead of
// the token (newBrowserAddress()); the server swaps the code for the cookie.
//
// The page is "showing" while at least one event stream is open; events are dropped
// while none is. One thread serves every connection; a second one cuts connections that
// are slow to send their headers and keeps idle streams alive. Clients cannot hold the
// server: connections, header sizes and counts, streams and posted bodies are bounded,
// and stop() closes everything at once.
class PageServer : public UiTransport
{
public:
    explicit PageServer (webui::ImageFileLookup imageFileForKey = {});
    ~PageServer() override;

    // Binds and starts serving; false (with the reason in lastError()) when it cannot.
    bool start();
    // Stops serving and closes every connection; called by the destructor.
    void stop();
    bool isRunning() const noexcept { return daemon != nullptr; }

    int getPort() const noexcept { return port.load(); }
    const std::string& getToken() const noexcept { return token; }
    // The cookie that carries the token: one per port, so that two windows open in one
    // browser keep theirs.
    std::string getCookieName() const;
    // http://127.0.0.1:PORT/?token=TOKEN, for web views this program starts itself.
    juce::String getPageUrl() const;
    // http://127.0.0.1:PORT/?code=CODE, for the default browser: the code opens the page
    // once, within codeLifetime, and the answer moves the browser on to "/" with the
    // token's cookie set. Empty when the server is not running.
    juce::String newBrowserAddress();
    void setCodeLifetime (std::chrono::milliseconds lifetime) { codes.setLifetime (lifetime); }

    const juce::String& lastError() const noexcept { return error; }
    int openStreamCount() const noexcept { return streams.openCount(); }
    // Connections cut for being slow with their headers, or crowded out while waiting.
    size_t cutConnectionCount() const { return connections.cutCount(); }

    // Message thread.
    void emitToPage (const juce::String& name, const juce::var& payload) override;
    bool isPageShowing() const override { return streams.openCount() > 0; }

    static constexpr auto codeLifetime = std::chrono::seconds (30);
    static constexpr auto headerTime = std::chrono::seconds (2);
    static constexpr size_t maxEmitBytes = 1 << 20;
    static constexpr size_t maxStreams = 8;
    static constexpr int maxHeaders = 64;
    static constexpr unsigned maxConnections = 128;

private:
    enum class Route;
    struct Request;
    int answer (MHD_Connection*, const char* url, const char* method, const char* upload, size_t* uploadSize, void** context);
    int check (MHD_Connection*, const std::string& path, const std::string& method, Request&);
    int finishEmit (MHD_Connection*, Request&);
    int openStream (MHD_Connection*, Request&);
    int serveFile (MHD_Connection*, const std::string& path, bool tokenInQuery);
    int redeemCode (MHD_Connection*, const std::string& code);
    void requestEnded (void* context);
    void deliver (const juce::String& name, const juce::var& payload);
    void watch();

    webui::ImageFileLookup imageFileForKey;
    std::string token;
    std::atomic<int> port { 0 };
    juce::String error;

    OneTimeCodes codes { codeLifetime };
    PageConnections connections;
    PageStreams streams;
    MHD_Daemon* daemon = nullptr;

    std::mutex watchLock;
    std::condition_variable watchWake;
    bool watching = false;
    std::thread watcher;

    juce::WeakReference<PageServer> weakThis;
    JUCE_DECLARE_WEAK_REFERENCEABLE (PageServer)
    JUCE_DECLARE_NON_COPYABLE (PageServer)
};
} // namespace vantoli
