#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include "SignInPresenter.h"

namespace vantoli
{
// The web view of the sign-in window. It catches the navigation to the redirect URI
// before it loads (nothing listens there) and hands over its full URL, once.
class AuthBrowser : public juce::WebBrowserComponent
{
public:
    AuthBrowser (juce::String redirectUri, std::function<void (const juce::String&)> onRedirect);

    bool pageAboutToLoad (const juce::String& url) override;

private:
    const juce::String redirectUri;
    std::function<void (const juce::String&)> onRedirect;
    bool handled = false;
};

// A small window of its own showing the service's sign-in pages.
class AuthWindow : public juce::DocumentWindow
{
public:
    AuthWindow (const juce::String& title, const juce::String& authorizeUrl, const juce::String& redirectUri,
                SignInPresenter::Completion completion);

    void closeButtonPressed() override;

    // Runs once: hides the window, reports the URL (empty: cancelled), deletes the window.
    void finish (const juce::String& url);

    static constexpr const char* title = "Sign in to TONE3000";

private:
    SignInPresenter::Completion pendingCompletion;
};

// Opens an AuthWindow per sign-in; windows still open when the presenter goes (the
// plug-in is being unloaded) are closed without a report.
class AuthWindowPresenter : public SignInPresenter
{
public:
    ~AuthWindowPresenter() override;
    void present (const AuthChallenge& challenge, Completion completion) override;

private:
    juce::Array<juce::Component::SafePointer<AuthWindow>> windows;
};
} // namespace vantoli
