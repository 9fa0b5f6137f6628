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

// Opens the stream following at most `redirectsToFollow` redirects (five by default); `method` empty or "GET" leaves the
// stream's default. Null when no answer arrived (including a redirect beyond the fifth);
// otherwise `status` is the answer's status and the stream holds its body, which
// `isError()` marks as cut short once it has been read to the end.
std::unique_ptr<juce::WebInputStream> openStream (const juce::URL& url,
                                                  const juce::String& headers,
                                                  int connectionTimeoutMs,
                                                  const juce::String& method,
                                                  int& status,
                                                  int redirectsToFollow = maxRedirects);
} // namespace vantoli::http::detail
