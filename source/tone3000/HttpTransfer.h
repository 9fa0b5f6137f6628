#pragma once

#include <functional>

#include "Http.h"

// What perform and downloadToFile share: one exchange through libcurl, redirects
// followed here (not by curl) so that each target is checked before anything is sent to
// it.
namespace vantoli::http::detail
{
constexpr int maxRedirects = 5;

// Takes the body of the final answer.
class BodySink
{
public:
    virtual ~BodySink() = default;
    // Before the first byte: the answer's status and announced length (below 0 when
    // none). False when no body is wanted; the exchange then ends as answered.
    virtual bool begin (int status, juce::int64 announced) = 0;
    // False when the bytes could not be taken; the exchange then ends as sinkFailed.
    virtual bool write (const char* data, size_t size) = 0;
};

struct Exchange
{
    juce::String url;
    juce::String method { "GET" };
    juce::String body;
    juce::StringArray headers;  // header lines in their order, without Authorization
    juce::String bearerToken;   // sent first, where the policy allows it, to the first origin only
    int connectTimeoutMs = 20000;
    int redirectsToFollow = maxRedirects;
    Channel channel;
    const std::atomic<bool>* cancel = nullptr; // the caller's own, beside the channel's
    // Sees each redirect's target before it is checked; true ends the exchange there.
    std::function<bool (const juce::String& target)> stopAtRedirect;
};

enum class Outcome
{
    answered,          // `status` holds the final answer's status
    refused,           // `problem` says why; nothing was sent to that address
    noAnswer,          // no connection, no answer, or no answer before a timeout
    tooManyRedirects,
    stoppedAtRedirect, // `redirectTarget` is where the server pointed
    tooLarge,          // announced or received more than the channel's cap
    timedOut,          // the channel's deadline passed
    stalled,           // slower than the channel's low-speed limit
    cutShort,          // the answer began but its connection ended early
    cancelled,
    sinkFailed,
};

struct Result
{
    Outcome outcome = Outcome::noAnswer;
    int status = 0;               // of the last answer; 0 when none began
    juce::String host;            // of the last address asked, for messages
    juce::String problem;         // when refused
    juce::String redirectTarget;  // when stopped at a redirect
    juce::int64 received = 0;     // body bytes of the last answer
    juce::int64 announced = -1;   // its announced length; below 0 when none
};

// Blocks until the exchange ends; never throws.
Result exchange (const Exchange& exchange, BodySink& sink);
} // namespace vantoli::http::detail
