#pragma once

#include <memory>

#include <juce_events/juce_events.h>

#include "EditorModel.h"
#include "ImageCache.h"
#include "PageServer.h"
#include "UiProtocol.h"

namespace vantoli
{
// Everything one open window needs except the window: the page server (the transport),
// the protocol and the 33 ms timer that pushes parameters and slot status. The editor
// owns one; so does the UI harness, which has no window.
class WindowSession : private juce::Timer
{
public:
    explicit WindowSession (EditorModel& model);
    ~WindowSession() override;

    // Starts the page server; false (with the reason in lastError()) when it cannot.
    bool start();
    const juce::String& lastError() const noexcept { return server.lastError(); }

    // Where the web view goes: http://127.0.0.1:PORT/?token=TOKEN
    juce::String getPageUrl() const { return server.getPageUrl(); }

    UiProtocol& getProtocol() noexcept { return protocol; }
    PageServer& getServer() noexcept { return server; }

    static constexpr int tickMs = 33;

private:
    void timerCallback() override { protocol.tick(); }

    ImageCache images;
    PageServer server;
    UiProtocol protocol;
};
} // namespace vantoli
