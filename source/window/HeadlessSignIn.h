#pragma once

#include "SignInPresenter.h"

namespace vantoli
{
// Sign-in without a display: the authorize URL's redirects are followed on a thread of
// their own (followToRedirect), and the URL they end at goes to the same completion a
// sign-in window would; when they end nowhere, that is a closed window.
class HeadlessSignIn : public SignInPresenter
{
public:
    void present (const AuthChallenge& challenge, Completion completion) override;
};
} // namespace vantoli
