#pragma once

#include <memory>

#include <juce_core/juce_core.h>

// What perform and downloadToFile share: the address checks and opening the stream.
namespace vantoli::http::detail
{
constexpr int maxRedirects = 5;

// Empty when `url` may be requested (with `bearerToken`, when not empty); else the
// message to fail with. Nothing is sent for an address that is refused.
juce::String addressProblem (const juce::URL& url, const juce::String& bearerToken);

// The header lines, CR LF joined, in the order the service expects.
juce::String headerLines (const juce::StringArray& lines);

// Opens the stream with status-code capture and at most five redirects; `method` empty
// or "GET" leaves the stream's default. `status` receives the captured status, which is
// meaningless when the result is null.
std::unique_ptr<juce::InputStream> openStream (const juce::URL& url,
                                               const juce::String& headers,
                                               int connectionTimeoutMs,
                                               const juce::String& method,
                                               int& status);
} // namespace vantoli::http::detail
