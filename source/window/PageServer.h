#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <juce_events/juce_events.h>

#include "UiTransport.h"
#include "WebResources.h"

namespace httplib
{
class Server;
}

namespace vantoli
{
// The window's transport on platforms whose web view cannot serve the page itself: an
// HTTP server on 127.0.0.1 at a port the system chooses, inside the plug-in, one per
// open window. It serves the page files (with the bridge script put into index.html),
// the cached artwork, a stream of native events (GET /__vantoli/events) and takes the
// page's events (POST /__vantoli/emit).
//
// Every request must carry the window's secret token (query parameter `token`, or the
// cookie the first page answer sets), name this server in its Host header, and come
// from no other origin; anything else is refused with 403 and no body. The page is
// "showing" while at least one event stream is open; events are dropped while none is.
class PageServer : public UiTransport
{
public:
    explicit PageServer (webui::ImageFileLookup imageFileForKey = {});
    ~PageServer() override;

    // Binds and starts serving; false (with the reason in lastError()) when it cannot.
    bool start();
    // Stops serving and closes every stream; called by the destructor.
    void stop();

    int getPort() const noexcept { return port; }
    const std::string& getToken() const noexcept { return token; }
    // http://127.0.0.1:PORT/?token=TOKEN
    juce::String getPageUrl() const;
    const juce::String& lastError() const noexcept { return error; }
    int openStreamCount() const noexcept { return streams.load(); }

    // Message thread.
    void emitToPage (const juce::String& name, const juce::var& payload) override;
    bool isPageShowing() const override { return streams.load() > 0; }

private:
    struct Stream;
    void installRoutes();
    void deliver (const juce::String& name, const juce::var& payload);

    webui::ImageFileLookup imageFileForKey;
    std::string token;
    int port = 0;
    juce::String error;

    std::unique_ptr<httplib::Server> server;
    std::thread serverThread;

    std::mutex streamLock;
    std::condition_variable streamWake;
    std::vector<std::shared_ptr<Stream>> openStreams;
    std::atomic<int> streams { 0 };
    bool stopping = false;

    juce::WeakReference<PageServer> weakThis;
    JUCE_DECLARE_WEAK_REFERENCEABLE (PageServer)
    JUCE_DECLARE_NON_COPYABLE (PageServer)
};
} // namespace vantoli
