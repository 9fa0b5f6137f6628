#pragma once

#include <atomic>
#include <functional>

#include <juce_core/juce_core.h>

#include "HttpAddress.h"
#include "HttpLimits.h"

namespace vantoli::http
{
// Where a client's transfers may go, how much each may take, and what stops them early.
struct Channel
{
    AddressPolicy policy; // https only unless made for a service on this computer
    Limits limits;
    // Once set, every transfer on the channel ends at once (including those in flight).
    const std::atomic<bool>* cancel = nullptr;
    // A PEM file of the certificates to trust instead of the system's; for tests.
    juce::File certificateAuthorities;
};

// One API request. `body` empty means none; `contentType` and `bearerToken` empty mean
// no such header.
struct Request
{
    juce::String url;
    juce::String method { "GET" };
    juce::String body;
    juce::String contentType;
    juce::String bearerToken;
    int timeoutMs = 20000; // to connect
    Channel channel;
};

struct Response
{
    int status = 0;      // 0 when no (complete) answer was received
    juce::String body;   // the whole answer as text
    juce::String error;  // empty on success, else a message for the user

    bool isSuccess() const noexcept { return status >= 200 && status <= 299; }
    // The body as JSON; void when it is empty, nests deeper than maxAnswerNesting or does
    // not parse.
    juce::var json() const;
    static constexpr int maxAnswerNesting = 64;
};

// "Vantoli/" followed by the plug-in's version.
juce::String userAgent();

// One blocking request (never on the message or audio thread); never throws. Follows at
// most five redirects, each checked against the channel's policy; the token never goes
// to another origin than the first.
Response perform (const Request& request);

// Called after every chunk with the bytes received and the length the server announced
// (below 1 when it announced none).
using Progress = std::function<void (juce::int64 received, juce::int64 announced)>;

// Downloads into `destination` through a ".part" sibling. True when the complete file is
// in place; on failure the destination is untouched, no partial file is left and `error`
// (when given) says why. Stops when `cancel` (when given) or the channel's flag is set.
bool downloadToFile (const juce::String& url,
                     const juce::File& destination,
                     const juce::String& bearerToken,
                     const Progress& progress,
                     const std::atomic<bool>* cancel,
                     juce::String* error,
                     const Channel& channel = { {}, Limits::forCapture() });
} // namespace vantoli::http
