#include "CaptureDownload.h"
#include "CataloguePayloads.h"
#include "CaptureLibrary.h"
#include "CatalogueRequests.h"
#include "CatalogueReading.h"
#include "ClientFixture.h"
#include "HttpFixtures.h"

#include <iostream>
#include <thread>

namespace vantoli
{
using test::settings;

namespace
{
// history and library are paths inside the fixture's test folder.
struct CaptureDownload : test::ClientFixture
{
    History history { folder.file ("history.json") };
    juce::File library = folder.file ("Library");

    void SetUp() override
    {
        ClientFixture::SetUp();
        // Every download here needs a signed-in client, so a failed sign-in stops the test at this
        // point.
        ASSERT_TRUE (signIn().ok);
    }

    ApplyOutcome apply (const juce::String& toneId, const juce::String& modelId, const juce::String& title, int slot = 2)
    {
        // Only the ids, title and slot vary between tests; the other request fields are fixed.
        return downloadCapture (*client, history, library, { toneId, modelId, title, "amp", "key.png", slot });
    }

};

// Counts files at any depth, so a leftover partial or description file anywhere in the library
// changes the result.
int filesUnder (const juce::File& folder)
{
    return folder.findChildFiles (juce::File::findFiles, true, "*").size();
}
} // namespace

TEST_F (CaptureDownload, ACaptureLandsInItsTonesFolderWithItsDescriptionAndHistory)
{
    const auto outcome = apply ("t1", "t1-a1", "Plexi Crunch");
    ASSERT_TRUE (outcome.done) << outcome.message;
    // The file goes to Library/<tone title>/<capture name>.nam; the name comes from the catalogue,
    // as the payload's name shows.
    const auto file = library.getChildFile ("Plexi Crunch").getChildFile ("Plexi Crunch A1.nam");
    EXPECT_EQ (outcome.saved.path, file.getFullPathName());
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_GT (file.getSize(), 0);
    EXPECT_TRUE (file.getSiblingFile ("Plexi Crunch A1.t3k.json").existsAsFile());
    // The count is two: the capture and its description. Any leftover temporary file from the
    // transfer would make it three.
    EXPECT_EQ (filesUnder (library), 2) << "no partial file left";

    const auto payload = payloads::applyState (outcome, { "t1", "t1-a1", "Plexi Crunch", "amp", "key.png", 2 });
    EXPECT_EQ (payload["state"], "done");
    EXPECT_EQ (payload["message"], "Applied");
    EXPECT_EQ ((int) payload["slot"], 2);
    EXPECT_EQ (payload["path"], file.getFullPathName());
    EXPECT_EQ (payload["format"], "nam");
    EXPECT_EQ (payload["architecture"], "1");
    EXPECT_EQ (payload["name"], "Plexi Crunch A1");

    const auto entries = history.load();
    ASSERT_EQ (entries.size(), 1);
    EXPECT_EQ (entries[0].modelId, "t1-a1");
    EXPECT_EQ (entries[0].path, file.getFullPathName());
    // A positive timestamp shows the entry was stamped when the capture was applied.
    EXPECT_GT (entries[0].appliedAtMs, 0);
}

TEST_F (CaptureDownload, NamesFallBackAndStayInsideTheLibrary)
{
    // A capture without a name of its own is saved as model.nam and takes the tone's title as its
    // name.
    const auto unnamed = apply ("t2", "t2-a1", "Clean Twin");
    ASSERT_TRUE (unnamed.done) << unnamed.message;
    EXPECT_TRUE (unnamed.saved.path.endsWith ("/Clean Twin/model.nam"));
    EXPECT_EQ (unnamed.name, "Clean Twin");

    // A reserved device name used as a title gets an underscore prefix, so the folder becomes
    // _CON.
    const auto reserved = apply ("t4", "t4-ir", "CON");
    ASSERT_TRUE (reserved.done) << reserved.message;
    EXPECT_EQ (juce::File (reserved.saved.path).getParentDirectory(), library.getChildFile ("_CON"));

    // A title containing .. still yields a folder directly under the library, so the file stays
    // inside it.
    const auto escaping = apply ("t5", "t5-a1", "../escape");
    ASSERT_TRUE (escaping.done) << escaping.message;
    EXPECT_EQ (juce::File (escaping.saved.path).getParentDirectory().getParentDirectory(), library);

    // An empty title falls back to the tone id for the folder name.
    const auto untitled = apply ("t6", "t6-a1", "");
    ASSERT_TRUE (untitled.done) << untitled.message;
    EXPECT_EQ (juce::File (untitled.saved.path).getParentDirectory(), library.getChildFile ("t6"));
}

TEST_F (CaptureDownload, AnImpulseResponseKeepsItsWavExtension)
{
    juce::String irTone, irModel;
    // Scans tones t1 to t10 for the first model whose URL is an impulse response, instead of
    // assuming which tone holds one.
    for (int i = 1; i <= 10 && irTone.isEmpty(); ++i)
        for (const auto& m : catalogue::fetchModels (*client, "t" + juce::String (i)).models)
            if (catalogue::isImpulseResponseUrl (m.modelUrl))
                irTone = "t" + juce::String (i), irModel = m.id;
    ASSERT_TRUE (irModel.isNotEmpty());
    const auto outcome = apply (irTone, irModel, "Cab");
    ASSERT_TRUE (outcome.done) << outcome.message;
    EXPECT_TRUE (outcome.saved.path.endsWith (".wav"));
    EXPECT_EQ (outcome.saved.format, "ir");
}

TEST_F (CaptureDownload, FailuresLeaveNothingBehind)
{
    ASSERT_TRUE (apply ("t1", "t1-a1", "Plexi Crunch").done);
    const auto file = juce::File (history.load()[0].path);
    // Keeps the bytes of the good download to prove that later failed downloads leave them as they
    // were.
    const auto before = test::bytesOf (file);

    ASSERT_TRUE (service.control (settings ("download", "short")));
    const auto shortened = apply ("t1", "t1-a1", "Plexi Crunch");
    EXPECT_FALSE (shortened.done);
    // The "short" mode delivers 600 of the 1000 bytes it announces, and the message reports both
    // figures.
    EXPECT_EQ (shortened.message, "Download was incomplete (600 of 1000 bytes)");
    EXPECT_EQ (test::bytesOf (file), before) << "the earlier download survives";
    EXPECT_EQ (filesUnder (library), 2);

    const auto failed = apply ("t1", "t1-a2", "Plexi Crunch");
    EXPECT_FALSE (failed.done);
    EXPECT_EQ (history.load().size(), 1) << "no history entry for a failed download";
    EXPECT_EQ (filesUnder (library), 2) << "no description file either";

    const auto unknown = apply ("t1", "nope", "Plexi Crunch");
    // The service's error code comes back unchanged as the message.
    EXPECT_EQ (unknown.message, "not_found");
    // An id that tries to reach another endpoint stays a (missing) capture's id.
    EXPECT_EQ (apply ("t1", "../tones/trending", "Plexi Crunch").message, "not_found");
    // The request log proves the traversal id never reached the trending endpoint.
    EXPECT_EQ (requestsTo ("/api/v1/tones/trending").size(), 0);
    const auto payload = payloads::applyState (unknown, { "t1", "nope", "Plexi Crunch", "", "", 0 });
    EXPECT_EQ (payload["state"], "error");
    // An error payload carries no path, so nothing points at a file that was never saved.
    EXPECT_FALSE (payload.getDynamicObject()->hasProperty ("path"));

    client->signOut();
    ASSERT_TRUE (service.control (settings ("download", "length")));
    EXPECT_EQ (apply ("t1", "t1-c", "Plexi Crunch").message, "Sign in to TONE3000 to download models.");
}

TEST_F (CaptureDownload, ASlowDownloadReportsRisingProgressTenTimesASecondAtMost)
{
    struct Case
    {
        const char* mode;
        const char* unit; // what every text ends with
    };
    // With a known length, progress is shown as a percentage; without one, it is shown as
    // megabytes received.
    const Case cases[] = { { "paced", " %" }, { "paced-no-length", " MB" } };
    // 2 MiB in 32 chunks is 64 KiB per chunk; at 50 ms apart, the download spans about 1.6 s.
    ASSERT_TRUE (service.control (settings ("downloadBytes", 2 * 1024 * 1024))); // 32 chunks, 50 ms apart
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mode);
        ASSERT_TRUE (service.control (settings ("download", c.mode)));
        juce::StringArray texts;
        std::vector<double> times;
        const auto outcome = downloadCapture (*client, history, library, { "t1", "t1-a1", "Plexi Crunch", "amp", "", 0 },
                                              [&] (const juce::String& text) {
                                                  texts.add (text);
                                                  times.push_back (juce::Time::getMillisecondCounterHiRes());
                                              });
        ASSERT_TRUE (outcome.done) << outcome.message;
        EXPECT_EQ (juce::File (outcome.saved.path).getSize(), 2 * 1024 * 1024);

        ASSERT_GE (texts.size(), 5) << texts.joinIntoString (" | ");
        double previous = -1.0;
        for (int i = 0; i < texts.size(); ++i)
        {
            EXPECT_TRUE (texts[i].startsWith (juce::String::fromUTF8 ("Downloading\xe2\x80\xa6 "))) << texts[i];
            EXPECT_TRUE (texts[i].endsWith (c.unit)) << texts[i];
            // The figure after the first space must rise strictly, for example "Downloading… 12 %"
            // followed by "Downloading… 25 %".
            const auto figure = texts[i].fromFirstOccurrenceOf (" ", false, false).getDoubleValue();
            EXPECT_GT (figure, previous) << texts.joinIntoString (" | ");
            previous = figure;
            if (i > 0)
            {
                // Consecutive updates must be at least minIntervalMs apart, with 1 ms of slack for
                // timer rounding.
                EXPECT_GE (times[(size_t) i] - times[(size_t) i - 1], DownloadProgress::minIntervalMs - 1.0);
            }
        }
    }
}
} // namespace vantoli

namespace vantoli
{
namespace
{
// Signed in, with a client whose capture limits are small enough to reach in a test.
struct CaptureLimits : CaptureDownload
{
    void useCaptureLimits (const http::Limits& limits)
    {
        ServiceConfig config { service.origin(), test::standInClientId };
        config.captureLimits = limits;
        client = std::make_unique<Tone3000Client> (config, TokenStore (tokenFile()));
        ASSERT_TRUE (client->isSignedIn());
    }

    void expectNothingKept()
    {
        EXPECT_EQ (filesUnder (library), 0);
        EXPECT_EQ (history.load().size(), 0);
    }
};
} // namespace

TEST_F (CaptureLimits, ACaptureOverItsCapIsStoppedAndLeavesNothing)
{
    useCaptureLimits ({ 1024 * 1024, 60000, 1, 600 });
    ASSERT_TRUE (service.control (test::settings ("downloadBytes", 2 * 1024 * 1024)));
    // The three modes send the body with a length, without a length, and without end; each must
    // stop at the cap.
    for (const char* mode : { "length", "no-length", "endless" })
    {
        SCOPED_TRACE (mode);
        ASSERT_TRUE (service.control (test::settings ("download", mode)));
        ApplyOutcome outcome;
        const auto ms = test::millisecondsFor ([&] { outcome = apply ("t1", "t1-a1", "Plexi Crunch"); });
        EXPECT_FALSE (outcome.done);
        EXPECT_EQ (outcome.message, "The download from 127.0.0.1 is larger than 1 MiB");
        // Under 5 s shows the transfer is stopped when the cap is crossed, not after the whole
        // body arrives.
        EXPECT_LT (ms, 5000.0);
        expectNothingKept();
    }
}

TEST_F (CaptureLimits, ACaptureThatNeverArrivesEndsAtItsDeadline)
{
    // The second field is the deadline, 400 ms, and the error message reports that figure.
    useCaptureLimits ({ 1024 * 1024, 400, 1, 600 });
    ASSERT_TRUE (service.control (test::settings ("download", "stall")));
    const auto outcome = apply ("t1", "t1-a1", "Plexi Crunch");
    EXPECT_EQ (outcome.message, "The download from 127.0.0.1 did not finish within 400 ms");
    expectNothingKept();
}

TEST_F (CaptureLimits, CancellingTheClientEndsItsDownloadAtOnceAndKeepsTheUserSignedIn)
{
    ASSERT_TRUE (service.control (test::settings ("download", "stall")));
    ApplyOutcome outcome;
    std::thread job ([&] { outcome = apply ("t1", "t1-a1", "Plexi Crunch"); });
    const auto started = juce::Time::getMillisecondCounter();
    while (requestsTo ("/files/").isEmpty() && juce::Time::getMillisecondCounter() - started < 5000)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    std::this_thread::sleep_for (std::chrono::milliseconds (100));

    const auto ms = test::millisecondsFor ([&] {
        // Cancelled from this thread while the job blocks on the stalled transfer; the timing
        // covers both the cancel and the job's return.
        client->cancelTransfers();
        job.join();
    });
    std::cout << "[ measured ] a stalled capture download ended " << ms << " ms after cancelTransfers()\n";
    EXPECT_LT (ms, 5000.0);
    EXPECT_EQ (outcome.message, "Download cancelled");
    expectNothingKept();

    // Every later request ends at once, and a cancelled refresh is no reason to sign out.
    const auto before = service.requests().size();
    EXPECT_EQ (client->request ("GET", "/tones/trending").error, "The request was cancelled");
    {
        // refreshLocked is called with the client's lock held.
        std::scoped_lock guard (client->lock);
        // A cancelled refresh returns false but keeps the tokens, as isSignedIn confirms next.
        EXPECT_FALSE (client->refreshLocked());
    }
    EXPECT_TRUE (client->isSignedIn());
    EXPECT_EQ (service.requests().size(), before);
}

// Downloads into a tone folder that already holds a capture of the same name: a capture of
// another tone (which saved projects may play) is never replaced; the same capture of the
// same tone downloaded again replaces its own file.
TEST_F (CaptureDownload, AnotherTonesCaptureKeepsItsFileAndTheSameToneReplacesItsOwn)
{
    // A tone of another id, with the same title and a capture of the same name, came first.
    const auto first = apply ("t1", "t1-a1", "Shared Title", 0);
    ASSERT_TRUE (first.done) << first.message;
    const juce::File theirs (first.saved.path);
    T3kTone otherTone;
    otherTone.id = "t-other";
    T3kModel otherModel;
    otherModel.id = "m-other";
    otherModel.name = "Plexi Crunch A1";
    // Rewrites the first download's description to name another tone, which turns its file into
    // another tone's capture with the same name.
    library::writeSidecar (otherTone, otherModel, theirs);
    ASSERT_TRUE (theirs.replaceWithText ("the other tone's capture"));

    const auto mine = apply ("t1", "t1-a1", "Shared Title", 0);
    ASSERT_TRUE (mine.done) << mine.message;
    // The clash gives the new download a " (2)" suffix, so the other tone's file is not replaced.
    EXPECT_EQ (mine.saved.path, theirs.getSiblingFile ("Plexi Crunch A1 (2).nam").getFullPathName());
    EXPECT_EQ (theirs.loadFileAsString(), "the other tone's capture");
    EXPECT_EQ (juce::JSON::parse (library::sidecarFileFor (theirs))["tone_id"].toString(), "t-other");
    const juce::File myFile (mine.saved.path);
    EXPECT_EQ (juce::JSON::parse (library::sidecarFileFor (myFile))["tone_id"].toString(), "t1");

    // Downloaded again: its own file is replaced, no third copy appears.
    ASSERT_TRUE (myFile.replaceWithText ("stale"));
    // The same tone and model downloaded again reuse their own " (2)" file instead of creating a
    // third copy.
    const auto again = apply ("t1", "t1-a1", "Shared Title", 0);
    ASSERT_TRUE (again.done) << again.message;
    EXPECT_EQ (again.saved.path, mine.saved.path);
    EXPECT_NE (myFile.loadFileAsString(), "stale");
    // Only two .nam files remain: the other tone's and this tone's.
    EXPECT_EQ (theirs.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*.nam").size(), 2);
    EXPECT_EQ (history.load().front().path, mine.saved.path);
}
} // namespace vantoli
