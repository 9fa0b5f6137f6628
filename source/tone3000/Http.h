#pragma once

#include <atomic>
#include <functional>

#include <juce_core/juce_core.h>

namespace vantoli::http
{
// One API request. `body` empty means none; `contentType` and `bearerToken` empty mean
// no such header.
struct Request
{
    juce::String url;
    juce::String method { "GET" };
    juce::String body;
    juce::String contentType;
    juce::String bearerToken;
    int timeoutMs = 20000;
};

struct Response
{
    int status = 0;      // 0 when no answer was received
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

// A bearer token goes only over https, or to a loopback address over plain http.
bool mayCarryToken (const juce::URL& url);

// One blocking request (never on the message or audio thread); never throws.
Response perform (const Request& request);

// Called after every chunk with the bytes received and the length the server announced
// (below 1 when it announced none).
using Progress = std::function<void (juce::int64 received, juce::int64 announced)>;

// Downloads into `destination` through a ".part" sibling. True when the complete file is
// in place; on failure the destination is untouched and `error` (when given) says why.
bool downloadToFile (const juce::String& url,
                     const juce::File& destination,
                     const juce::String& bearerToken,
                     const Progress& progress,
                     std::atomic<bool>* cancel,
                     juce::String* error);
} // namespace vantoli::http
