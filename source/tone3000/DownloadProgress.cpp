/*
 * Throttles progress texts. update formats the counts with textFor and calls send only when the
 * text changed and, after the first send, at least minIntervalMs have passed on the clock.
 */
#include "DownloadProgress.h"

#include <cmath>

namespace vantoli
{
DownloadProgress::DownloadProgress (Send s, Clock clock) : send (std::move (s)), now (std::move (clock)) {}

void DownloadProgress::update (juce::int64 received, juce::int64 announced)
{
    if (! send)
        return;
    const auto time = now();
    // The first update always passes this check; later ones within 100 ms are dropped even when
    // their text is new.
    if (sentAny && time - lastSentMs < minIntervalMs)
        return;
    auto text = textFor (received, announced);
    if (text == lastText)
        return;
    lastText = std::move (text);
    lastSentMs = time;
    sentAny = true;
    send (lastText);
}

juce::String DownloadProgress::textFor (juce::int64 received, juce::int64 announced)
{
    const juce::String downloading = juce::String::fromUTF8 ("Downloading\xe2\x80\xa6 ");
    received = juce::jmax ((juce::int64) 0, received);
    if (announced >= 1)
    {
        // Whole per cent, rounded down: 100 % only once every byte is in. In doubles, as a
        // server may announce any length.
        const auto percent = juce::jmin (100.0, std::floor (100.0 * (double) received / (double) announced));
        return downloading + juce::String ((int) percent) + " %";
    }
    constexpr double bytesPerMegabyte = 1024.0 * 1024.0;
    // 1258291 bytes with no announced length gives 1.19999…, shown as "1.2 MB".
    return downloading + juce::String ((double) received / bytesPerMegabyte, 1) + " MB";
}
} // namespace vantoli
