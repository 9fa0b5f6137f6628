/*
 * Runs followToRedirect on a detached thread with its own copies of the challenge and completion,
 * then posts the completion with the reply to the message thread.
 */
#include "HeadlessSignIn.h"

#include <thread>

#include <juce_events/juce_events.h>

namespace vantoli
{
void HeadlessSignIn::present (const AuthChallenge& challenge, Completion completion)
{
    std::thread ([challenge, completion = std::move (completion)] {
        auto reply = followToRedirect (challenge.authorizeUrl, challenge.redirectUri);
        juce::MessageManager::callAsync ([completion, reply] { completion (reply); });
    }).detach();
}
} // namespace vantoli
