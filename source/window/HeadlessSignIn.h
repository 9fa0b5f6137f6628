#pragma once

#include "SignInPresenter.h"

namespace vantoli
{
// Sign-in without a display, for tests and automation: an HTTP client follows the
// authorize URL's redirects until one goes to the redirect URI, and hands that URL to the
// same completion a sign-in window would. Gives up (as a closed window would) after
// `maxHops` redirects or on any answer that is not a redirect.
class HeadlessSignIn : public SignInPresenter
{
public:
    void present (const AuthChallenge& challenge, Completion completion) override;

    // Blocking: the URL that matched the redirect URI, or empty.
    static juce::String followToRedirect (const juce::String& authorizeUrl, const juce::String& redirectUri);

    static constexpr int maxHops = 10;
};
} // namespace vantoli
