/*
 * Tests the protocol between the web page and the processor: a UiProtocol over a CountingProcessor
 * and a RecordingTransport, driven through handlePageEvent and tick. Until the page sends ready,
 * nothing is emitted. Ready answers with restore (only when a chain exists), auth and any held
 * events, and the next tick sends full params and chainStatus snapshots; later ticks send only
 * what changed. Page events are checked before they reach the processor, the file picker or the
 * TONE3000 jobs. The PageMailbox tests cover how job results reach a page, are dropped, or wait
 * for the next one.
 */
#include <gtest/gtest.h>

#include "HeldPageEvents.h"
#include "Parameters.h"
#include "ProtocolFixtures.h"
#include "UiProtocol.h"

using namespace vantoli;
using namespace vantoli::testing;

namespace
{
// Builds page payloads from literal JSON text read as UTF-8.
juce::var json (const char* text) { return juce::JSON::parse (juce::String::fromUTF8 (text)); }

struct ProtocolTest : ::testing::Test
{
    CountingProcessor processor;
    RecordingTransport transport;
    UiProtocol protocol { processor, transport };

    void SetUp() override
    {
        // Prepares at 48 kHz with 256-sample blocks, then zeroes the reload counter so a test
        // counts only the reloads its own events cause.
        processor.prepareToPlay (48000.0, 256);
        processor.reloads = 0;
    }

    // Brings the page to ready and lets one tick send the first snapshots, then forgets all of it,
    // so a test sees only what its own events cause.
    void readyAndDrain()
    {
        protocol.handlePageEvent ("ready", {});
        protocol.tick();
        transport.sent.clear();
    }

    // Counts the parameter-change notifications the processor gives its listeners, which is how
    // the param test sees whether the host was told.
    struct HostNotifications : juce::AudioProcessorListener
    {
        int changes = 0;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changes; }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    };
};
} // namespace

TEST_F (ProtocolTest, SendsNothingBeforeReadyHoweverOftenParametersChange)
{
    // Twenty parameter changes, an auth emit and an error report all come before ready, and every
    // one must be dropped rather than queued.
    for (int i = 0; i < 20; ++i)
    {
        processor.parameterTree().getParameter (globalOutputId)->setValueNotifyingHost ((float) i / 20.0f);
        protocol.tick();
    }
    protocol.emitAuthState();
    protocol.reportError ("nobody listens");
    EXPECT_TRUE (transport.sent.empty());
}

TEST_F (ProtocolTest, ReadyAnswersRestoreAndAuthThenFullSnapshotsOnTheNextTick)
{
    processor.setChainJson (R"({"slots":[{"path":"","title":"kept"}],"extra":1})");
    protocol.handlePageEvent ("ready", {});
    // Ready itself answers restore then auth; the snapshots wait for the next tick, and a second
    // tick with no change sends nothing.
    EXPECT_EQ (transport.take(), juce::StringArray ({ "restore", "auth" }));
    protocol.tick();
    EXPECT_EQ (transport.take(), juce::StringArray ({ "params", "chainStatus" }));
    protocol.tick();
    EXPECT_TRUE (transport.take().isEmpty()) << "nothing changed";

    // A reloaded page gets everything again although nothing changed.
    protocol.handlePageEvent ("ready", {});
    // names is used here instead of take, so the restore payload can still be read: the chain text
    // comes back with its unknown extra field intact.
    EXPECT_EQ (transport.names(), juce::StringArray ({ "restore", "auth" }));
    EXPECT_EQ (transport.last ("restore")["slots"][0]["title"].toString(), "kept");
    EXPECT_EQ ((int) transport.last ("restore")["extra"], 1);
    transport.sent.clear();
    protocol.tick();
    EXPECT_EQ (transport.take(), juce::StringArray ({ "params", "chainStatus" }));
}

TEST_F (ProtocolTest, ReadyWithoutAChainSendsNoRestore)
{
    protocol.handlePageEvent ("ready", {});
    // With no chain set, restore is skipped; auth reports the fixture's configured, signed-out
    // jobs and the processor's library folder.
    EXPECT_EQ (transport.names(), juce::StringArray ({ "auth" }));
    const auto auth = transport.last ("auth");
    EXPECT_TRUE ((bool) auth["configured"]);
    EXPECT_FALSE ((bool) auth["signedIn"]);
    EXPECT_EQ (auth["libraryPath"].toString(), processor.getLibraryDirectory().getFullPathName());
}

TEST_F (ProtocolTest, NothingIsSentOrRememberedWhileNoPageIsShowing)
{
    // While the page is hidden, ready and ticks emit nothing and the snapshots are not marked as
    // sent, so the first tick after it shows still sends both.
    transport.showing = false;
    protocol.handlePageEvent ("ready", {});
    protocol.tick();
    protocol.tick();
    EXPECT_TRUE (transport.sent.empty());

    transport.showing = true;
    protocol.tick();
    EXPECT_EQ (transport.take(), juce::StringArray ({ "params", "chainStatus" })) << "dropped, not counted as sent";
}

TEST_F (ProtocolTest, ParamsAreSentOnlyWhenTheSnapshotChanged)
{
    readyAndDrain();
    protocol.tick();
    EXPECT_TRUE (transport.take().isEmpty());

    // Moving slot 3's input makes the snapshot differ, so the next tick sends params alone, with
    // one entry per slot and slot 3 matching the raw parameter value.
    processor.parameterTree().getParameter (slotInputId (3))->setValueNotifyingHost (0.75f);
    protocol.tick();
    ASSERT_EQ (transport.names(), juce::StringArray ({ "params" }));
    const auto params = transport.last ("params");
    EXPECT_NEAR ((double) params["slots"][3]["input"], (double) *processor.parameterTree().getRawParameterValue (slotInputId (3)), 1e-6);
    EXPECT_EQ (params["slots"].size(), numSlots);
    transport.sent.clear();
    protocol.tick();
    EXPECT_TRUE (transport.take().isEmpty());
}

TEST_F (ProtocolTest, ChainStatusIsSentOnlyWhenTheStatusVersionMoved)
{
    readyAndDrain();
    const int before = processor.getStatusVersion();
    // A chain naming a missing capture makes slot 0 fail asynchronously; messages are pumped in 10
    // ms steps, up to 200 times, until that state appears.
    protocol.handlePageEvent ("chain", json (R"({"slots":[{"path":"/no/such/capture.nam"}]})"));
    for (int i = 0; i < 200 && processor.getSlotStatuses()[0].state != SlotStatus::failed; ++i)
        pumpMessages (10);
    // The status version having moved is what makes the next tick send chainStatus; slot 1,
    // unused, reports empty, and a further tick with no move sends no chainStatus.
    ASSERT_NE (processor.getStatusVersion(), before);

    protocol.tick();
    const auto status = transport.last ("chainStatus");
    ASSERT_TRUE (status.isObject());
    EXPECT_EQ (status["slots"][0]["state"].toString(), "failed");
    EXPECT_TRUE (status["slots"][0]["message"].toString().isNotEmpty());
    EXPECT_EQ (status["slots"][1]["state"].toString(), "empty");
    transport.sent.clear();
    protocol.tick();
    EXPECT_FALSE (transport.names().contains ("chainStatus"));
}

TEST_F (ProtocolTest, ParamNotifiesTheHostOnlyBeyondOneMillionthAndIgnoresUnknownIds)
{
    auto* output = processor.parameterTree().getParameter (globalOutputId);
    const float current = output->convertFrom0to1 (output->getValue());
    // step is the plain-value size of one hundredth of the normalised range at the current value.
    // So step × 0.00001 is about one ten-millionth normalised, below the one-millionth threshold,
    // and must not notify, while a whole step must.
    const float step = output->convertFrom0to1 (output->getValue() + 0.01f) - current;
    struct Case
    {
        const char* label;
        juce::String id;
        juce::var value;
        int notifications;
    };
    const Case cases[] = {
        { "the same value", globalOutputId, (double) current, 0 },
        { "within 1e-6 normalised", globalOutputId, (double) (current + step * 0.00001f), 0 },
        { "a real change", globalOutputId, (double) (current + step), 1 },
        { "an unknown id", "slot9_input", 1.0, 0 },
        { "no id at all", "", 1.0, 0 },
    };
    // A fresh listener per case counts only that case's notifications.
    for (const auto& c : cases)
    {
        HostNotifications listener;
        processor.addListener (&listener);
        auto* payload = new juce::DynamicObject();
        payload->setProperty ("id", c.id);
        payload->setProperty ("value", c.value);
        protocol.handlePageEvent ("param", juce::var (payload));
        processor.removeListener (&listener);
        EXPECT_EQ (listener.changes, c.notifications) << c.label;
    }
    // Only the real change stuck: the output ends one step above where it began, within 1% of a
    // step.
    EXPECT_NEAR (output->convertFrom0to1 (output->getValue()), current + step, std::abs (step) * 0.01f);
}

TEST_F (ProtocolTest, TwoIdenticalChainsReloadOnceAndTheTextIsKeptVerbatim)
{
    const auto chain = json (R"({"slots":[{"path":"","input":3,"custom":"rides along"}]})");
    // Identical chain payloads reload once, and the stored text is JUCE's one-line JSON of the
    // payload, custom field included.
    protocol.handlePageEvent ("chain", chain);
    protocol.handlePageEvent ("chain", chain);
    EXPECT_EQ (processor.reloads, 1);
    EXPECT_EQ (processor.getChainJson(), juce::JSON::toString (chain, true));

    // A different chain, even an empty one, reloads again.
    protocol.handlePageEvent ("chain", json (R"({"slots":[]})"));
    EXPECT_EQ (processor.reloads, 2);
}

TEST_F (ProtocolTest, RemeasureTakesSlotsZeroToSevenOnly)
{
    // The fixture records only slots 0 to 7; of these four requests only "x7" lands there, read as
    // slot 0.
    for (const char* payload : { R"({"slot":8})", R"({"slot":-1})", R"({"slot":1e300})", R"({"slot":"x7"})" })
        protocol.handlePageEvent ("remeasure", json (payload));
    EXPECT_EQ (processor.remeasured, std::vector<int> ({ 0 })) << "a slot that does not read as a number reads as 0";
    processor.remeasured.clear();
    // 3.9 arrives as slot 3, so a fractional slot is truncated; 7 is the highest slot taken.
    protocol.handlePageEvent ("remeasure", json (R"({"slot":3.9})"));
    protocol.handlePageEvent ("remeasure", json (R"({"slot":7})"));
    EXPECT_EQ (processor.remeasured, std::vector<int> ({ 3, 7 }));
}

TEST_F (ProtocolTest, PickFileAnswersWithTheChosenFileAndItsFormat)
{
    readyAndDrain();
    struct Case
    {
        const char* file;
        const char* format; // empty: refused with an error
    };
    // Extensions match without regard to case: .nam gives nam, and .wav, .aif, .aiff and .flac
    // give ir. Any other extension, and a file named nam with no extension, is refused with an
    // error.
    const Case cases[] = {
        { "/music/Plexi Crunch.nam", "nam" }, { "/music/cab.WAV", "ir" }, { "/music/room.aif", "ir" },
        { "/music/room.aiff", "ir" },         { "/music/hall.flac", "ir" }, { "/music/notes.txt", "" },
        { "/music/nam", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        // Each pick opens exactly one chooser, which the test answers as the user would; the reply
        // carries the requested slot and replace flag back unchanged.
        protocol.handlePageEvent ("pickFile", json (R"({"slot":3,"replace":true})"));
        ASSERT_EQ (processor.picker.waiting.size(), 1u);
        processor.picker.answer (juce::File (c.file));
        ASSERT_EQ (transport.sent.size(), 1u);
        if (juce::String (c.format).isEmpty())
        {
            EXPECT_EQ (transport.sent[0].first, "error");
        }
        else
        {
            EXPECT_EQ (transport.sent[0].first, "filePicked");
            const auto& picked = transport.sent[0].second;
            EXPECT_EQ ((int) picked["slot"], 3);
            EXPECT_TRUE ((bool) picked["replace"]);
            EXPECT_EQ (picked["path"].toString(), juce::File (c.file).getFullPathName());
            EXPECT_EQ (picked["name"].toString(), juce::File (c.file).getFileNameWithoutExtension());
            EXPECT_EQ (picked["format"].toString(), c.format);
        }
        transport.sent.clear();
    }
}

TEST_F (ProtocolTest, PickFileOutsideTheSlotsCancelledOrAfterTheWindowClosedSendsNothing)
{
    readyAndDrain();
    // Slots outside 0 to 7, a slot that is not a number and a payload that is not an object all
    // open no chooser.
    for (const char* payload : { R"({"slot":8})", R"({"slot":-1})", R"({"slot":1e300})", R"({"slot":"x"})", "[]" })
        protocol.handlePageEvent ("pickFile", json (payload));
    EXPECT_TRUE (processor.picker.waiting.empty()) << "a slot outside 0 to 7 opens no chooser";

    protocol.handlePageEvent ("pickFile", json (R"({"slot":0,"replace":false})"));
    // A default-constructed File is the cancelled answer, and nothing is sent for it.
    processor.picker.answer (juce::File());
    EXPECT_TRUE (transport.sent.empty()) << "a cancelled chooser answers nothing";

    {
        // A second protocol on the same processor and transport opens a chooser and is destroyed
        // before it is answered, so the late answer must reach no page.
        UiProtocol closing (processor, transport);
        closing.handlePageEvent ("ready", {});
        transport.sent.clear();
        closing.handlePageEvent ("pickFile", json (R"({"slot":1})"));
    }
    processor.picker.answer (juce::File ("/music/late.nam"));
    EXPECT_TRUE (transport.sent.empty()) << "a file chosen after the window closed goes nowhere";
}

TEST_F (ProtocolTest, BrowseCollectsUsablePathsAndRaisesTheGeneration)
{
    readyAndDrain();
    struct Case
    {
        const char* payload;
        juce::StringArray paths; // empty: nothing is browsed
    };
    // Blank and whitespace-only entries are dropped and a repeated path is kept once, in
    // first-seen order. path is used only when paths is an empty list or not a list: a list of
    // only blanks browses nothing, even beside a path.
    const Case cases[] = {
        { R"({"paths":["  ", ""],"path":"/tones"})", {} },
        { R"({"paths":[" \t "]})", {} },
        { R"({})", {} },
        { R"({"paths":[],"path":"/tones/trending"})", { "/tones/trending" } },
        { R"({"paths":["/a","/b","/a"," "],"path":"/ignored"})", { "/a", "/b" } },
        { R"({"paths":"not a list","path":"/p"})", { "/p" } },
    };
    for (const auto& c : cases)
    {
        const int before = protocol.currentBrowseGeneration();
        processor.jobs.calls.clear();
        transport.sent.clear();
        // A usable browse sends one browseState with loading set and hands the jobs the paths with
        // a generation one above the previous one; an unusable browse leaves the generation alone.
        protocol.handlePageEvent ("browse", json (c.payload));
        if (c.paths.isEmpty())
        {
            EXPECT_TRUE (transport.sent.empty()) << c.payload;
            EXPECT_TRUE (processor.jobs.calls.isEmpty()) << c.payload;
            EXPECT_EQ (protocol.currentBrowseGeneration(), before) << c.payload;
        }
        else
        {
            EXPECT_EQ (transport.names(), juce::StringArray ({ "browseState" })) << c.payload;
            EXPECT_TRUE ((bool) transport.last ("browseState")["loading"]);
            EXPECT_EQ (processor.jobs.lastPaths, c.paths) << c.payload;
            EXPECT_EQ (processor.jobs.lastGeneration, before + 1) << c.payload;
        }
    }
}

// Each browse hands the jobs a mailbox along with its generation; results sent for a superseded
// generation are dropped, while plain sends still go through.
TEST_F (ProtocolTest, OnlyTheNewestBrowseDeliversItsResults)
{
    readyAndDrain();
    protocol.handlePageEvent ("browse", json (R"({"paths":["/first"]})"));
    const auto first = processor.jobs.lastMailbox;
    const int firstGeneration = processor.jobs.lastGeneration;
    protocol.handlePageEvent ("browse", json (R"({"paths":["/second"],"append":true})"));
    const auto second = processor.jobs.lastMailbox;
    EXPECT_TRUE (processor.jobs.lastAppend);
    EXPECT_EQ (transport.take(), juce::StringArray ({ "browseState", "browseState" }));

    // The first browse's results carry its now-stale generation and must be dropped; the second's
    // arrive, as does the modelsResult, which carries no generation.
    first.sendForBrowse (firstGeneration, "browseResults", json (R"({"which":"first"})"));
    second.sendForBrowse (processor.jobs.lastGeneration, "browseResults", json (R"({"which":"second"})"));
    second.send ("modelsResult", json (R"({"toneId":"7"})"));
    // Mailbox deliveries go through the message loop, so nothing arrives until messages are
    // pumped.
    pumpMessages();
    EXPECT_EQ (transport.names(), juce::StringArray ({ "browseResults", "modelsResult" }));
    EXPECT_EQ (transport.last ("browseResults")["which"].toString(), "second");
}

TEST_F (ProtocolTest, SignedOutApplyAndFavoriteAreRefusedWithTheirTexts)
{
    readyAndDrain();
    // An empty modelId or toneId is refused before sign-in is considered, so these send nothing,
    // not even an error.
    protocol.handlePageEvent ("apply", json (R"({"modelId":"","toneId":"1"})"));
    protocol.handlePageEvent ("favorite", json (R"({"toneId":"","favorite":true})"));
    EXPECT_TRUE (transport.take().isEmpty()) << "an empty id sends nothing, signed in or not";

    protocol.handlePageEvent ("apply", json (R"({"modelId":"m1","toneId":"1","slot":2})"));
    EXPECT_EQ (transport.names(), juce::StringArray ({ "error" }));
    EXPECT_EQ (transport.last ("error")["message"].toString(), "Sign in to TONE3000 to apply captures.");
    transport.sent.clear();

    // A signed-out favourite sends, besides the error, a favoriteState for the tone with favorite
    // false, reverted set and no error field.
    protocol.handlePageEvent ("favorite", json (R"({"toneId":"42","favorite":true})"));
    EXPECT_EQ (transport.names(), juce::StringArray ({ "error", "favoriteState" }));
    EXPECT_EQ (transport.last ("error")["message"].toString(), "Sign in to TONE3000 to save favourites.");
    const auto state = transport.last ("favoriteState");
    EXPECT_EQ (state["toneId"].toString(), "42");
    EXPECT_FALSE ((bool) state["favorite"]);
    EXPECT_TRUE ((bool) state["reverted"]);
    EXPECT_FALSE (state.hasProperty ("error"));
    // None of the refused events reached the jobs.
    EXPECT_TRUE (processor.jobs.calls.isEmpty());
}

TEST_F (ProtocolTest, SignedInJobsGoToTheClient)
{
    processor.jobs.signedIn = true;
    // With the fixture signed in, ready also asks the jobs to refresh favourites.
    protocol.handlePageEvent ("ready", {});
    EXPECT_TRUE (processor.jobs.calls.contains ("refreshFavorites"));
    transport.sent.clear();
    processor.jobs.calls.clear();

    // apply sends applyState start before handing the request to the jobs, with slot and image key
    // passed through unchanged.
    protocol.handlePageEvent ("apply", json (R"({"modelId":"m1","toneId":"t","title":"Amp","gear":"amp","imageKey":"k.png","slot":2})"));
    EXPECT_EQ (transport.names(), juce::StringArray ({ "applyState" }));
    EXPECT_EQ (transport.last ("applyState")["state"].toString(), "start");
    EXPECT_EQ (transport.last ("applyState")["message"].toString(), juce::String (juce::CharPointer_UTF8 ("Downloading\xe2\x80\xa6")));
    EXPECT_EQ (processor.jobs.lastApply.slot, 2);
    EXPECT_EQ (processor.jobs.lastApply.imageKey, "k.png");

    protocol.handlePageEvent ("favorite", json (R"({"toneId":"42","favorite":true})"));
    // models with an empty toneId is dropped, so the calls list below lacks it.
    protocol.handlePageEvent ("models", json (R"({"toneId":""})"));
    protocol.handlePageEvent ("models", json (R"({"toneId":"9"})"));
    protocol.handlePageEvent ("history", {});
    protocol.handlePageEvent ("signIn", {});
    EXPECT_EQ (processor.jobs.calls, juce::StringArray ({ "apply:m1", "favorite:42:on", "models:9", "history", "signIn" }));

    transport.sent.clear();
    // signOut clears the fixture's signedIn, and the protocol then sends a fresh auth showing the
    // player signed out.
    protocol.handlePageEvent ("signOut", {});
    EXPECT_TRUE (processor.jobs.calls.contains ("signOut"));
    EXPECT_EQ (transport.names(), juce::StringArray ({ "auth" }));
    EXPECT_FALSE ((bool) transport.last ("auth")["signedIn"]);
}

TEST_F (ProtocolTest, MalformedEventsChangeNothing)
{
    readyAndDrain();
    const auto chainBefore = processor.getChainJson();
    // Every event name, unknown and empty ones included, gets null, text, a number and an array;
    // chain is left out of the loop. None may change the chain, reach the jobs or send anything.
    for (const char* name : { "param", "chain", "remeasure", "browse", "models", "apply", "favorite", "nonsense", "" })
        for (const juce::var& payload : { juce::var(), juce::var ("text"), juce::var (3.5), json ("[1,2]") })
            if (juce::String (name) != "chain")
                protocol.handlePageEvent (name, payload);
    EXPECT_EQ (processor.getChainJson(), chainBefore);
    EXPECT_TRUE (processor.jobs.calls.isEmpty());
    // Joining the names makes a failure print exactly what was sent.
    EXPECT_EQ (transport.names().joinIntoString (","), juce::String());
}

namespace
{
// The mailbox a job of a ready page gets; nothing sent so far is kept.
PageMailbox readyPagesMailbox (UiProtocol& protocol, CountingProcessor& processor, RecordingTransport& transport)
{
    protocol.handlePageEvent ("ready", {});
    // history is a job call, so the fixture records the mailbox the protocol hands out; clearing
    // the transport drops the replies to ready.
    protocol.handlePageEvent ("history", {});
    transport.sent.clear();
    return processor.jobs.lastMailbox;
}
} // namespace

TEST (PageMailbox, DeliversNothingOnceTheWindowHasClosed)
{
    CountingProcessor processor;
    RecordingTransport transport;
    PageMailbox mailbox;
    {
        UiProtocol protocol (processor, transport);
        // The mailbox outlives its protocol. Its first send is made in scope but only pumped after
        // destruction, so neither send nor authChanged reaches the transport.
        mailbox = readyPagesMailbox (protocol, processor, transport);
        mailbox.send ("historyResult", {});
    }
    mailbox.send ("historyResult", {});
    mailbox.authChanged();
    pumpMessages();
    EXPECT_TRUE (transport.sent.empty());
}

TEST (PageMailbox, AFinishedDownloadThatFindsNoPageIsHeldForTheNextReady)
{
    CountingProcessor processor;
    RecordingTransport transport;
    // held is shared by every sendOrHold call: an event goes to the page when one can take it, and
    // is otherwise kept here.
    auto held = std::make_shared<HeldPageEvents>();
    const auto done = [] (const char* modelId) { return json ((std::string (R"({"state":"done","slot":3,"modelId":")") + modelId + "\"}").c_str()); };

    PageMailbox mailbox;
    {
        UiProtocol protocol (processor, transport);
        mailbox = readyPagesMailbox (protocol, processor, transport);

        mailbox.sendOrHold ("applyState", done ("shown"), held);
        pumpMessages();
        EXPECT_EQ (transport.take(), juce::StringArray ({ "applyState" })) << "a page that can take it gets it at once";
        EXPECT_TRUE (held->isEmpty());

        transport.showing = false; // the web view went away, the window is still open
        mailbox.sendOrHold ("applyState", done ("hidden"), held);
        pumpMessages();
    }
    mailbox.sendOrHold ("applyState", done ("closed"), held); // the window has closed
    pumpMessages();
    EXPECT_TRUE (transport.sent.empty());

    // The next window: its page's ready brings both, oldest first, after restore and auth.
    for (auto& event : held->takeAll())
        processor.jobs.held.push_back (std::move (event));
    transport.showing = true;
    // A chain is set so the new page's ready sends restore too, which shows held events come after
    // both restore and auth.
    processor.setChainJson (R"({"slots":[]})");
    UiProtocol next (processor, transport);
    // Held events reach the new protocol through the fixture's takeHeldEvents, which empties its
    // list, so a second ready delivers none of them.
    next.handlePageEvent ("ready", {});
    EXPECT_EQ (transport.names(), juce::StringArray ({ "restore", "auth", "applyState", "applyState" }));
    EXPECT_EQ (transport.sent[2].second["modelId"].toString(), "hidden");
    EXPECT_EQ (transport.sent[3].second["modelId"].toString(), "closed");
    EXPECT_EQ ((int) transport.sent[3].second["slot"], 3);

    transport.sent.clear();
    next.handlePageEvent ("ready", {});
    EXPECT_EQ (transport.names(), juce::StringArray ({ "restore", "auth" })) << "each held event is delivered once";
}

TEST (PageMailbox, HeldEventsKeepTheNewestWhenFull)
{
    HeldPageEvents held;
    // Keeping capacity + 5 events drops the five oldest: payloads 0 to 4 are gone, the first kept
    // is 5 and the last is capacity + 4, and takeAll leaves the store empty.
    for (size_t i = 0; i < HeldPageEvents::capacity + 5; ++i)
        held.keep ({ "applyState", juce::var ((int) i) });
    const auto taken = held.takeAll();
    ASSERT_EQ (taken.size(), HeldPageEvents::capacity);
    EXPECT_EQ ((int) taken.front().payload, 5);
    EXPECT_EQ ((int) taken.back().payload, (int) HeldPageEvents::capacity + 4);
    EXPECT_TRUE (held.isEmpty());
}
