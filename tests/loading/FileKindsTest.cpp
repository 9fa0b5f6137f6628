// Paths a chain may name that are no capture or impulse-response file at all (a device, a
// pipe nobody writes to, a folder, a file of gigabytes) are refused at once, without being
// read, with a message that names the file; a link to a real file loads like the file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iostream>

#include "CheckedFile.h"
#include "SlotBuilder.h"
#include "TestFiles.h"

using namespace vantoli;
using namespace vantoli::test;

namespace
{
// A refusal must be quick: these are generous bounds for a loaded machine, not goals.
constexpr double maxSecondsPerRefusal = 5.0;
constexpr long maxPeakGrowthKb = 100 * 1024;

long peakResidentKb()
{
    rusage usage {};
    ::getrusage (RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void link (const juce::File& at, const juce::String& target)
{
    ASSERT_EQ (::symlink (target.toRawUTF8(), at.getFullPathName().toRawUTF8()), 0) << at.getFullPathName();
}

void sparse (const juce::File& at, off_t size)
{
    const int fd = ::open (at.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE (fd, 0);
    EXPECT_EQ (::ftruncate (fd, size), 0);
    ::close (fd);
}

// One kind of path, made at `at` (whose extension says capture or impulse response), and
// what its slot says: the text after the file's name and ": ", or the whole message when
// it starts with "File not found: ". Empty when the file loads.
struct Kind
{
    const char* what;
    std::function<void (const juce::File& at, const TestFolder& files)> make;
    const char* captureMessage;
    const char* impulseResponseMessage;
};

const Kind kinds[] = {
    { "a link to /dev/zero", [] (const juce::File& at, const TestFolder&) { link (at, "/dev/zero"); },
      "Model file is not a regular file.", "the file is not a regular file." },
    { "a pipe nobody writes to", [] (const juce::File& at, const TestFolder&) { ASSERT_EQ (::mkfifo (at.getFullPathName().toRawUTF8(), 0600), 0); },
      "Model file is not a regular file.", "the file is not a regular file." },
    { "a folder", [] (const juce::File& at, const TestFolder&) { ASSERT_TRUE (at.createDirectory().wasOk()); },
      "File not found: ", "File not found: " },
    { "a sparse file of 2 GB", [] (const juce::File& at, const TestFolder&) { sparse (at, (off_t) 2 << 30); },
      "Model file is larger than 64 MB.", "the file is larger than the 256 MB an impulse response may have." },
    { "a link to a link to /dev/zero", [] (const juce::File& at, const TestFolder& files) {
          link (files.file ("zero-" + at.getFileName()), "/dev/zero");
          link (at, files.file ("zero-" + at.getFileName()).getFullPathName());
      },
      "Model file is not a regular file.", "the file is not a regular file." },
    { "a link to a real file", [] (const juce::File& at, const TestFolder& files) {
          const auto real = at.hasFileExtension (".wav") ? files.impulseResponse ("real.wav", 48000.0, 0.05) : files.capture ("real.nam");
          link (at, real.getFullPathName());
      },
      "", "" },
};

juce::String expectedMessage (const juce::File& file, const char* message)
{
    const juce::String text (message);
    if (text.isEmpty())
        return {};
    return text == "File not found: " ? text + file.getFullPathName() : file.getFileName() + ": " + text;
}
} // namespace

TEST (FileKinds, EveryKindIsRefusedAtOnceAsACaptureAndAsAnImpulseResponse)
{
    TestFolder files;
    const auto peakBefore = peakResidentKb();
    double slowest = 0.0;
    for (const auto& kind : kinds)
    {
        for (const char* extension : { ".nam", ".wav" })
        {
            SCOPED_TRACE (juce::String (kind.what) + " as " + extension);
            const auto file = files.file (juce::String ("path-") + juce::String ((int) (&kind - kinds)) + extension);
            kind.make (file, files);
            const bool isCapture = juce::String (extension) == ".nam";
            const auto expected = expectedMessage (file, isCapture ? kind.captureMessage : kind.impulseResponseMessage);

            juce::String error;
            const auto start = juce::Time::getMillisecondCounterHiRes();
            const auto state = buildModule (file.getFullPathName(), {}, error);
            const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
            slowest = std::max (slowest, seconds);

            EXPECT_LT (seconds, maxSecondsPerRefusal);
            EXPECT_EQ (error, expected);
            EXPECT_EQ (state != nullptr, expected.isEmpty()) << error;
        }
    }

    // The device itself: a path without an extension is read as a capture.
    juce::String error;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    EXPECT_EQ (buildModule ("/dev/zero", {}, error), nullptr);
    slowest = std::max (slowest, (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0);
    EXPECT_EQ (error, "zero: Model file is not a regular file.");

    const auto growthKb = peakResidentKb() - peakBefore;
    EXPECT_LT (growthKb, maxPeakGrowthKb);
    std::cout << "[ measured ] slowest refusal " << slowest * 1000.0 << " ms, peak resident growth " << growthKb << " kB\n";
}

TEST (FileKinds, AChainNamingThemAllSettlesAtOnceWithEachSlotSayingWhy)
{
    TestFolder files;
    VantoliProcessor p;
    p.prepareToPlay (48000.0, 256);

    // The device itself, and every kind, alternately as a capture and as an impulse response.
    std::vector<juce::String> paths { "/dev/zero" };
    std::vector<juce::String> expected { "zero: Model file is not a regular file." };
    for (const auto& kind : kinds)
    {
        const auto index = (int) (&kind - kinds);
        const char* extension = index % 2 == 0 ? ".nam" : ".wav";
        const auto file = files.file ("slot-" + juce::String (index) + extension);
        kind.make (file, files);
        paths.push_back (file.getFullPathName());
        expected.push_back (expectedMessage (file, index % 2 == 0 ? kind.captureMessage : kind.impulseResponseMessage));
    }
    ASSERT_LE (paths.size(), (size_t) numSlots);

    juce::Array<juce::var> slots;
    for (const auto& path : paths)
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("path", path);
        slots.add (juce::var (entry));
    }
    auto* root = new juce::DynamicObject();
    root->setProperty ("slots", slots);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    setChain (p, juce::JSON::toString (juce::var (root)));
    ASSERT_TRUE (waitForLoads (p, (int) (maxSecondsPerRefusal * 1000.0)));
    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    std::cout << "[ measured ] chain of " << paths.size() << " settled in " << seconds * 1000.0 << " ms\n";

    const auto statuses = p.getSlotStatuses();
    for (size_t i = 0; i < paths.size(); ++i)
    {
        SCOPED_TRACE (paths[i]);
        EXPECT_EQ (statuses[i].state, expected[i].isEmpty() ? SlotStatus::ready : SlotStatus::failed);
        EXPECT_EQ (statuses[i].message, expected[i]);
    }
}

TEST (CheckedFile, WhatIsReadIsTheFileThatWasCheckedWhateverTheNameLaterNames)
{
    TestFolder files;
    const auto file = files.text ("capture.nam", "the file that was checked");
    auto refusal = CheckedFile::Refusal::none;
    const auto checked = CheckedFile::open (file, 1024, refusal);
    ASSERT_NE (checked, nullptr);

    // Swapped, after the check, for a link to an endless device, then grown by name.
    const auto swapped = files.file ("swap");
    link (swapped, "/dev/zero");
    ASSERT_EQ (::rename (swapped.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()), 0);

    const auto stream = CheckedFile::createInputStream (checked);
    EXPECT_EQ (stream->getTotalLength(), 25);
    EXPECT_EQ (stream->readEntireStreamAsString(), "the file that was checked");
    EXPECT_TRUE (stream->isExhausted());
}

TEST (CheckedFile, NothingPastTheCheckedSizeIsReadAndTheLimitIsInclusive)
{
    TestFolder files;
    const auto file = files.text ("grows.wav", juce::String::repeatedString ("x", 1000));
    auto refusal = CheckedFile::Refusal::none;
    EXPECT_EQ (CheckedFile::open (file, 999, refusal), nullptr);
    EXPECT_EQ (refusal, CheckedFile::Refusal::tooLarge);

    const auto checked = CheckedFile::open (file, 1000, refusal);
    ASSERT_NE (checked, nullptr);
    EXPECT_EQ (refusal, CheckedFile::Refusal::none);
    {
        juce::FileOutputStream more (file);
        more.writeText (juce::String::repeatedString ("y", 5000), false, false, nullptr);
    }
    const auto stream = CheckedFile::createInputStream (checked);
    EXPECT_EQ (stream->readEntireStreamAsString(), juce::String::repeatedString ("x", 1000));

    // Positions are the stream's own, and a read that starts past the end reads nothing.
    const auto second = CheckedFile::createInputStream (checked);
    EXPECT_TRUE (second->setPosition (998));
    char bytes[8] = {};
    EXPECT_EQ (second->read (bytes, 8), 2);
    EXPECT_EQ (checked->readAt (1000, bytes, 8), 0);
    EXPECT_EQ (CheckedFile::open (files.file ("missing.wav"), 1000, refusal), nullptr);
    EXPECT_EQ (refusal, CheckedFile::Refusal::missing);
}
