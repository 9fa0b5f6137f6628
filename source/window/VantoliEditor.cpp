#include "VantoliEditor.h"

#include "BrowserOpener.h"

namespace vantoli
{
VantoliEditor::VantoliEditor (juce::AudioProcessor& owner, EditorModel& m)
    : juce::AudioProcessorEditor (owner), session (m), spaceForwarder (m.isStandalone())
{
    openInBrowser = openInDefaultBrowser;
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
        browser = std::make_unique<juce::WebBrowserComponent>();
        addAndMakeVisible (*browser);
        browser->goToURL (session.getPageUrl());
        startTimer (readyTimeoutMs);
    }
#endif

    setResizable (true, true);
    setResizeLimits (900, 600, 3000, 2000);
    setSize (initialWidth, initialHeight);
}

VantoliEditor::~VantoliEditor()
{
    stopTimer();
    session.getProtocol().onHostSpace = nullptr;
#if ! VANTOLI_JUCE_WEB_BRIDGE
    browser.reset();
#endif
}

bool VantoliEditor::hasWebView() const noexcept
{
#if VANTOLI_JUCE_WEB_BRIDGE
    return true;
#else
    return browser != nullptr;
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
#if ! VANTOLI_JUCE_WEB_BRIDGE
    // A web view that never showed the page stays, hidden: closing WebKitGTK's child
    // process while it is starting is what a host would least survive.
    if (browser != nullptr)
        browser->setVisible (false);
    const auto address = session.getServer().getPort() > 0 ? session.getPageUrl() : juce::String();
#else
    const juce::String address;
#endif
    fallback = std::make_unique<WebViewFallbackPanel> (why.missing, why.installCommand, address,
                                                       [this] (const juce::String& url) { return openInBrowser && openInBrowser (url); });
    addAndMakeVisible (*fallback);
    fallback->setBounds (getLocalBounds());
}

void VantoliEditor::resized()
{
#if VANTOLI_JUCE_WEB_BRIDGE
    session.getBrowser().setBounds (getLocalBounds());
#else
    if (browser != nullptr)
        browser->setBounds (getLocalBounds());
#endif
    if (fallback != nullptr)
        fallback->setBounds (getLocalBounds());
}

void VantoliEditor::forwardSpaceToHost()
{
    spaceForwarder.forward (*this, juce::Time::getMillisecondCounterHiRes());
}
} // namespace vantoli
