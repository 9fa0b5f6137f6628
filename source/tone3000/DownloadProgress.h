#pragma once

#include <functional>

#include <juce_core/juce_core.h>

namespace vantoli
{
// Turns a running download's byte counts into the short texts the page shows ("Downloading…
// 42 %", or "Downloading… 1.2 MB" when the server announced no length) and hands them on
// at most once per minIntervalMs, and only when the text changed. Used by one download's
// thread.
class DownloadProgress
{
public:
    using Send = std::function<void (const juce::String& message)>;
    using Clock = std::function<double()>; // milliseconds, never going back

    explicit DownloadProgress (Send send, Clock now = &juce::Time::getMillisecondCounterHiRes);

    void update (juce::int64 received, juce::int64 announced);

    // `announced` below 1 means the length is unknown.
    static juce::String textFor (juce::int64 received, juce::int64 announced);

    static constexpr double minIntervalMs = 100.0;

private:
    Send send;
    Clock now;
    juce::String lastText;
    double lastSentMs = 0.0;
    bool sentAny = false;
};
} // namespace vantoli
