#pragma once

#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include "EditorModel.h"
#include "HelperWebView.h"
#include "HostKeyForwarding.h"
#include "Juce8WebView.h"
#include "WebViewFallbackPanel.h"
#include "WebViewProbe.h"
#include "WindowSession.h"

// Which transport the window uses: JUCE's own web view bridge where JUCE has one and the
// platform's web view supports it, otherwise the loopback page server.
#if JUCE_MAJOR_VERSION >= 8 && ! JUCE_LINUX
 #define VANTOLI_JUCE_WEB_BRIDGE 1
#else
 #define VANTOLI_JUCE_WEB_BRIDGE 0
#endif
// Which web view shows the page server's page: on Linux our own program embedded over
// XEmbed (JUCE 7's Linux web view forks the host without exec), elsewhere JUCE's.
#if ! VANTOLI_JUCE_WEB_BRIDGE && JUCE_LINUX
 #define VANTOLI_HELPER_WEB_VIEW 1
#else
 #define VANTOLI_HELPER_WEB_VIEW 0
#endif

namespace vantoli
{
// The plug-in's window: one web view showing the page, talking to the processor
// through this window's session. Space presses the page hands back go to the host.
// Where the web view cannot work (see probeWebView), its program fails (Linux), or its
// page has not said `ready` within readyTimeoutMs, the window shows a
// WebViewFallbackPanel instead, whose button opens the same page in the default browser.
class VantoliEditor : public juce::AudioProcessorEditor,
                      private juce::Timer
{
public:
    VantoliEditor (juce::AudioProcessor& owner, EditorModel& model);
    ~VantoliEditor() override;

    void resized() override;

    // Runs on `hostSpace`: gives the key to the host's window, at most once per 1.2 s,
    // never in the standalone application.
    void forwardSpaceToHost();

#if VANTOLI_JUCE_WEB_BRIDGE
    Juce8WindowSession& getSession() noexcept { return session; }
#else
    WindowSession& getSession() noexcept { return session; }
#endif

    static constexpr int initialWidth = 1240, initialHeight = 820;
    static constexpr int readyTimeoutMs = 6000;

    // Where "Open in browser" sends the page's address; tests put a recorder here.
    std::function<bool (const juce::String& url)> openInBrowser;

    bool hasWebView() const noexcept;
    // The panel shown instead of the web view, or nullptr while the web view shows.
    WebViewFallbackPanel* getFallbackPanel() noexcept { return fallback.get(); }

private:
    void timerCallback() override;
    void showFallback (const WebViewProbe& why);
    std::unique_ptr<juce::Component> createPageView();

#if VANTOLI_JUCE_WEB_BRIDGE
    Juce8WindowSession session;
#else
    WindowSession session;
    std::unique_ptr<juce::Component> pageView; // the web view on the page server's page
#endif
    std::unique_ptr<WebViewFallbackPanel> fallback;
    SpaceForwarder spaceForwarder;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VantoliEditor)
};
} // namespace vantoli
