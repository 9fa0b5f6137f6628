#pragma once

#include <functional>

#include "SignIn.h"

namespace vantoli
{
// Shows the service's sign-in pages for a challenge and reports, on the message thread,
// the URL the service finally sent the user to (empty when the user gave up).
class SignInPresenter
{
public:
    using Completion = std::function<void (const juce::String& replyUrl)>;

    virtual ~SignInPresenter() = default;
    virtual void present (const AuthChallenge& challenge, Completion completion) = 0;
};
} // namespace vantoli
