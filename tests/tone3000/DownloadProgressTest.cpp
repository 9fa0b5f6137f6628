#include <gtest/gtest.h>

#include "DownloadProgress.h"

namespace vantoli
{
namespace
{
juce::String downloading (const char* rest) { return juce::String::fromUTF8 ("Downloading\xe2\x80\xa6 ") + rest; }
} // namespace

TEST (DownloadProgress, TextsSayPerCentWithALengthAndMegabytesWithout)
{
    struct Case
    {
        juce::int64 received, announced;
        const char* text;
    };
    const Case cases[] = {
        { 0, 1000, "0 %" },
        { 429, 1000, "42 %" },
        { 999, 1000, "99 %" }, // rounded down: 100 % means every byte is in
        { 1000, 1000, "100 %" },
        { 5000, 1000, "100 %" },
        { 1, std::numeric_limits<juce::int64>::max(), "0 %" },
        { 0, 0, "0.0 MB" },
        { 65536, -1, "0.1 MB" },
        { 1258291, 0, "1.2 MB" },
        { 3LL * 1024 * 1024 * 1024, -1, "3072.0 MB" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (DownloadProgress::textFor (c.received, c.announced), downloading (c.text))
            << c.received << " of " << c.announced;
}

TEST (DownloadProgress, SendsAtMostTenTimesASecondAndOnlyWhenTheTextChanges)
{
    double now = 1000.0;
    juce::StringArray sent;
    DownloadProgress progress ([&sent] (const juce::String& text) { sent.add (text); }, [&now] { return now; });

    progress.update (10, 1000); // the first is sent at once
    now += 50;
    progress.update (500, 1000); // too soon
    now += 50;
    progress.update (500, 1000); // 100 ms on: sent
    now += 200;
    progress.update (500, 1000); // the same text: not sent
    now += 1;
    progress.update (990, 1000); // a new text, and the last send was 201 ms ago
    const juce::StringArray expected { downloading ("1 %"), downloading ("50 %"), downloading ("99 %") };
    EXPECT_EQ (sent, expected);

    DownloadProgress silent ({}, [&now] { return now; });
    silent.update (1, 2); // no one to tell: nothing happens
}
} // namespace vantoli
