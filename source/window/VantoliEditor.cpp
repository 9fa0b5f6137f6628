/*
 * Builds the plug-in window around its session. With the JUCE web bridge it just shows the
 * session's browser. Otherwise it starts the page server, probes the web view, then shows the page
 * view and starts a ready timer. It switches to WebViewFallbackPanel when the server fails to
 * start, the probe fails, the helper reports failure, or the timer finds the page not ready.
 */
#include "VantoliEditor.h"

#include "BrowserOpener.h"

namespace vantoli
{
VantoliEditor::VantoliEditor (juce::AudioProcessor& owner, EditorModel& m)
    : juce::AudioProcessorEditor (owner), session (m), spaceForwarder (m.isStandalone())
{
    openInBrowser = openInDefaultBrowser;
    // Cleared in the destructor, so a later hostSpace event no longer calls into this editor.
    session.getProtocol().onHostSpace = [this] { forwardSpaceToHost(); };

#if VANTOLI_JUCE_WEB_BRIDGE
    addAndMakeVisible (session.getBrowser());
#else
    if (! session.start())
        showFallback ({ false, session.lastError(), {} });
    else if (const auto probe = probeWebView(); ! probe.usable)
        showFallback (probe);
    else
    {
        pageView = createPageView();
        addAndMakeVisible (*pageView);
        // Acts as a one-shot: timerCallback stops it straight away, and showFallback stops it too.
        startTimer (readyTimeoutMs);
    }
#endif

    setResizable (true, true);
    // Between 900×600 and 3000×2000. The initial 1240×820 lies inside these limits.
    setResizeLimits (900, 600, 3000, 2000);
    setSize (initialWidth, initialHeight);
}

VantoliEditor::~VantoliEditor()
{
    stopTimer();
    session.getProtocol().onHostSpace = nullptr;
#if ! VANTOLI_JUCE_WEB_BRIDGE
    pageView.reset();
#endif
}

#if ! VANTOLI_JUCE_WEB_BRIDGE
std::unique_ptr<juce::Component> VantoliEditor::createPageView()
{
   #if VANTOLI_HELPER_WEB_VIEW
    HelperWebView::Callbacks callbacks;
    // Does nothing while openInBrowser is empty.
    callbacks.openExternal = [this] (const juce::String& url) { if (openInBrowser) openInBrowser (url); };
    // A helper failure replaces the page view with the fallback panel, passing on the helper's
    // install command.
    callbacks.failed = [this] (const juce::String& why, const juce::String& installCommand) {
        showFallback ({ false, why, installCommand });
    };
    return std::make_unique<HelperWebView> (webViewHelperBesideThisBinary(), session.getPageUrl(), std::move (callbacks));
   #else
    auto browser = std::make_unique<juce::WebBrowserComponent>();
    browser->goToURL (session.getPageUrl());
    return browser;
   #endif
}
#endif

bool VantoliEditor::hasWebView() const noexcept
{
#if VANTOLI_JUCE_WEB_BRIDGE
    return true;
#else
    return pageView != nullptr;
#endif
}

void VantoliEditor::timerCallback()
{
    stopTimer();
    if (! session.getProtocol().isPageReady())
        showFallback ({ false, "The web view did not show the page within " + juce::String (readyTimeoutMs / 1000) + " seconds.", {} });
}

void VantoliEditor::showFallback (const WebViewProbe& why)
{
    std::function<juce::String()> newAddress;
#if ! VANTOLI_JUCE_WEB_BRIDGE
    // Stopped so a pending timeout cannot call showFallback a second time.
    stopTimer();
   #if VANTOLI_HELPER_WEB_VIEW
    // Our own program is safe to end at any moment, and ending it frees its memory.
    pageView.reset();
   #else
    // A web view that never showed the page stays, hidden: closing it while it is
    // starting is riskier than leaving it.
    if (pageView != nullptr)
        pageView->setVisible (false);
   #endif
    // The browser gets a one-time code, never the token.
    if (session.getServer().isRunning())
        newAddress = [this] { return session.getServer().newBrowserAddress(); };
#endif
    fallback = std::make_unique<WebViewFallbackPanel> (why.missing, why.installCommand, std::move (newAddress),
                                                       [this] (const juce::String& url) { return openInBrowser && openInBrowser (url); });
    addAndMakeVisible (*fallback);
    // Sized now, because resized runs only when the window's size changes.
    fallback->setBounds (getLocalBounds());
}

void VantoliEditor::resized()
{
#if VANTOLI_JUCE_WEB_BRIDGE
    session.getBrowser().setBounds (getLocalBounds());
#else
    if (pageView != nullptr)
        pageView->setBounds (getLocalBounds());
#endif
    if (fallback != nullptr)
        fallback->setBounds (getLocalBounds());
}

void VantoliEditor::forwardSpaceToHost()
{
    // The high-resolution millisecond count gives the forwarder the time it uses for its rate
    // limit.
    spaceForwarder.forward (*this, juce::Time::getMillisecondCounterHiRes());
}
} // namespace vantoli
