#include "AuthWindow.h"

#include "WebViewProbe.h"

#include "AppFolders.h"

namespace vantoli
{
namespace
{
juce::WebBrowserComponent::Options browserOptions()
{
    // Only the Windows backend keeps its data in this folder.
    const auto dataFolder = appDataFolder().getChildFile ("AuthWebView");
    return juce::WebBrowserComponent::Options {}
        .withBackend (juce::WebBrowserComponent::Options::Backend::webview2)
        .withWinWebView2Options (juce::WebBrowserComponent::Options::WinWebView2 {}.withUserDataFolder (dataFolder));
}
} // namespace

AuthBrowser::AuthBrowser (juce::String uri, std::function<void (const juce::String&)> redirect)
    : juce::WebBrowserComponent (browserOptions()), redirectUri (std::move (uri)), onRedirect (std::move (redirect))
{
}

bool AuthBrowser::pageAboutToLoad (const juce::String& url)
{
    if (! matchesRedirect (url, redirectUri))
        return true;
    if (! std::exchange (handled, true) && onRedirect != nullptr)
        onRedirect (url);
    return false;
}

AuthWindow::AuthWindow (const juce::String& windowTitle, const juce::String& authorizeUrl, const juce::String& redirectUri,
                        SignInPresenter::Completion completion)
    : juce::DocumentWindow (windowTitle, juce::Colours::white, juce::DocumentWindow::closeButton)
{
    // Before anything is on screen: on Linux, JUCE changes this by making the window
    // anew, which would pull the window out from under the web view's own process.
    setAlwaysOnTop (true);
    setUsingNativeTitleBar (true);
    setResizable (true, true);
    setResizeLimits (420, 560, 1600, 1400);
    auto* browser = new AuthBrowser (redirectUri, [safe = juce::Component::SafePointer<AuthWindow> (this)] (const juce::String& url) {
        juce::MessageManager::callAsync ([safe, url] {
            if (auto* window = safe.getComponent())
                window->finish (url);
        });
    });
    setContentOwned (browser, false);
    pendingCompletion = std::move (completion);
    centreWithSize (520, 760);
    setVisible (true);
    toFront (true);
    browser->goToURL (authorizeUrl);
}

void AuthWindow::closeButtonPressed() { finish ({}); }

void AuthWindow::finish (const juce::String& url)
{
    auto completion = std::exchange (pendingCompletion, nullptr);
    if (completion == nullptr)
        return;
    // The web view goes first, while its window still exists: WebKitGTK draws into that
    // window from another process, and hiding it under the view kills that process.
    clearContentComponent();
    setVisible (false);
    completion (url);
    delete this;
}

AuthWindowPresenter::~AuthWindowPresenter()
{
    for (auto& window : windows)
        delete window.getComponent();
}

void AuthWindowPresenter::present (const AuthChallenge& challenge, Completion completion)
{
    windows.removeIf ([] (const auto& w) { return w == nullptr; });
    prepareJuceWebViewLibraries();
    windows.add (new AuthWindow (AuthWindow::title, challenge.authorizeUrl, challenge.redirectUri, std::move (completion)));
}
} // namespace vantoli
