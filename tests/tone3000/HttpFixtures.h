#pragma once

#include <chrono>

#include "Http.h"

namespace vantoli::test
{
// A channel for a service at `origin`: plain http to this computer when the origin is
// there, https only otherwise.
inline http::Channel channelFor (const juce::String& origin, const http::Limits& limits = {})
{
    return { http::AddressPolicy::forService (origin), limits };
}

// Limits whose deadline and cap are small enough for a test to reach quickly, with a
// low-speed limit that never fires first.
inline http::Limits quickLimits (int deadlineMs, juce::int64 maxBytes = 8 * http::Limits::mebibyte)
{
    return { maxBytes, deadlineMs, 1, 600 };
}

// Milliseconds taken by `work`.
template <typename Work>
double millisecondsFor (Work&& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}
} // namespace vantoli::test
