#pragma once

// The window's transport where JUCE's web view has its own bridge (JUCE 8: resource
// provider, native integration, events). Compiled only with such a JUCE; Debian's
// JUCE 7 cannot build it, and Linux builds use the loopback page server instead.
#include <juce_gui_extra/juce_gui_extra.h>

#if JUCE_MAJOR_VERSION >= 8

#include <memory>

#include "EditorModel.h"
#include "ImageCache.h"
#include "UiProtocol.h"
#include "UiTransport.h"

namespace vantoli
{
// Events to the page through the web view, dropped while it is not visible.
class Juce8Transport : public UiTransport
{
public:
    void attach (juce::WebBrowserComponent* web) { browser = web; }
    void emitToPage (const juce::String& name, const juce::var& payload) override;
    bool isPageShowing() const override { return browser != nullptr && browser->isShowing(); }

private:
    juce::WebBrowserComponent* browser = nullptr;
};

// One open window on JUCE 8: the web view serving the page from the plug-in, the
// protocol, and the 33 ms timer. The counterpart of WindowSession.
class Juce8WindowSession : private juce::Timer
{
public:
    explicit Juce8WindowSession (EditorModel& model);
    ~Juce8WindowSession() override;

    juce::WebBrowserComponent& getBrowser() noexcept { return *browser; }
    UiProtocol& getProtocol() noexcept { return protocol; }

private:
    void timerCallback() override { protocol.tick(); }

    ImageCache images;
    Juce8Transport transport;
    UiProtocol protocol;
    std::unique_ptr<juce::WebBrowserComponent> browser;
};
} // namespace vantoli

#endif
