/*
 * Connects a JUCE 8 web view to the UI protocol. The page's files come from the resource provider,
 * and each named page event goes through the transport's callback to the protocol. The protocol's
 * events go back through the transport only while the browser is visible. The session sets the
 * callback, builds the browser, attaches it, loads the provider root and ticks the protocol every
 * 33 ms. Teardown stops the timer and detaches the browser before the members are destroyed.
 */
#include "Juce8WebView.h"

#if JUCE_MAJOR_VERSION >= 8

#include "AppFolders.h"
#include "OwnerOnly.h"
#include "WebResources.h"

namespace vantoli
{
void Juce8Transport::emitToPage (const juce::String& name, const juce::var& payload)
{
    if (browser != nullptr)
        browser->emitEventIfBrowserIsVisible (juce::Identifier (name), payload);
}

namespace
{
juce::WebBrowserComponent::Options makeOptions (Juce8Transport& transport, ImageCache& images)
{
    const auto dataFolder = appDataFolder().getChildFile ("WebView");
    juce::String folderError;
    (void) ensurePrivateFolder (dataFolder, folderError);

    auto options = juce::WebBrowserComponent::Options()
                       .withBackend (juce::WebBrowserComponent::Options::Backend::webview2)
                       .withWinWebView2Options (juce::WebBrowserComponent::Options::WinWebView2().withUserDataFolder (dataFolder))
                       .withNativeIntegrationEnabled()
                       .withResourceProvider ([&images] (const juce::String& path) -> std::optional<juce::WebBrowserComponent::Resource> {
                           // Paths are resolved by webui::findResource, with image keys mapped to
                           // files by the session's image cache; an unknown path gives nullopt.
                           auto found = webui::findResource (path, [&images] (const juce::String& key) { return images.fileForKey (key); });
                           if (! found.has_value())
                               return std::nullopt;
                           return juce::WebBrowserComponent::Resource { std::move (found->data), found->mimeType };
                       });
    for (const char* name : UiProtocol::pageEvents)
        options = options.withEventListener (name, [&transport, event = juce::String (name)] (const juce::var& payload) {
            if (transport.onPageEvent != nullptr)
                transport.onPageEvent (event, payload);
        });
    return options;
}
} // namespace

// The protocol is built with the transport; transport is declared before protocol, so it already
// exists.
Juce8WindowSession::Juce8WindowSession (EditorModel& model) : protocol (model, transport)
{
    transport.onPageEvent = [this] (const juce::String& name, const juce::var& payload) { protocol.handlePageEvent (name, payload); };
    browser = std::make_unique<juce::WebBrowserComponent> (makeOptions (transport, images));
    transport.attach (browser.get());
    browser->goToURL (juce::WebBrowserComponent::getResourceProviderRoot());
    startTimer (33);
}

Juce8WindowSession::~Juce8WindowSession()
{
    stopTimer();
    // Members are destroyed with the browser first; detaching before that makes any later
    // emitToPage a no-op.
    transport.attach (nullptr);
}
} // namespace vantoli

#endif
