/*
 * Tests History, a JSON file of recently applied models, through add, load and visibleEntries on a
 * file in a fresh temporary folder. The fixture binds History to history.json inside a Vantoli
 * subfolder that is not created beforehand, so add is expected to create it when it writes. The
 * cases cover key order and round trip, moving a re-added model to the front, the maxEntries cap,
 * per-field truncation, refusal of malformed or oversized files, CRLF output written through a
 * temporary sibling, hiding of missing captures, and concurrent adds from two threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "History.h"
#include "TempFolder.h"

namespace vantoli
{
namespace
{
    // Every text field is derived from modelId, so two entries differ only in id, time and path;
    // by default appliedAtMs is 1000 and there is no path.
    HistoryEntry entry (const juce::String& modelId, juce::int64 appliedAtMs = 1000, const juce::String& path = {})
    {
        HistoryEntry e;
        e.modelId = modelId;
        e.toneId = "tone-" + modelId;
        e.title = "Title " + modelId;
        e.modelName = "Model " + modelId;
        e.path = path;
        e.gear = "amp";
        e.format = "nam";
        e.architecture = "a1";
        e.imageKey = "0123456789abcdef01234567.png";
        e.appliedAtMs = appliedAtMs;
        return e;
    }

    // Keeps the given order, so a test can compare newest-first ordering against an expected list.
    juce::StringArray idsOf (const std::vector<HistoryEntry>& entries)
    {
        juce::StringArray ids;
        for (const auto& e : entries)
            ids.add (e.modelId);
        return ids;
    }

    // Each test gets its own folder, so no history file carries over between tests.
    class HistoryTest : public ::testing::Test
    {
    protected:
        test::TempFolder folder;
        // Only the file's path is formed here; tests that write the file by hand create the
        // Vantoli folder first.
        juce::File file = folder.file ("Vantoli").getChildFile ("history.json");
        // Members initialise in declaration order, so history must stay below file or it would be
        // built from an empty path.
        History history { file };
    };
} // namespace

TEST_F (HistoryTest, EntryWritesItsTenKeysInOrderAndReadsBack)
{
    // A time past the 32-bit range, so the round trip below also proves 64-bit integers survive.
    const auto e = entry ("m1", 1767225600123);
    const auto v = e.toVar();
    juce::StringArray keys;
    // Property order is checked, not just presence, because the written JSON follows this order.
    for (const auto& property : v.getDynamicObject()->getProperties())
        keys.add (property.name.toString());
    EXPECT_EQ (keys, juce::StringArray ({ "modelId", "toneId", "title", "modelName", "path", "gear", "format",
                                          "architecture", "imageKey", "appliedAtMs" }));

    // Goes through JSON text and compares re-serialised text, so both values and key order must
    // survive a save and a load.
    const auto back = HistoryEntry::fromVar (juce::JSON::parse (juce::JSON::toString (v)));
    EXPECT_EQ (juce::JSON::toString (back.toVar()), juce::JSON::toString (v));
    EXPECT_EQ (back.appliedAtMs, 1767225600123);
    EXPECT_EQ (back.imageKey, e.imageKey);
}

TEST_F (HistoryTest, ReaddingAModelMovesItFirstWithTheNewData)
{
    history.add (entry ("a"));
    history.add (entry ("b"));
    history.add (entry ("c"));
    auto again = entry ("b", 5000);
    again.title = "Renamed";
    // Same id "b" with a new time and title: it replaces the old "b" rather than adding a second
    // one, and moves to the front, giving b, c, a.
    history.add (again);

    const auto entries = history.load();
    EXPECT_EQ (idsOf (entries), juce::StringArray ({ "b", "c", "a" }));
    EXPECT_EQ (entries[0].title, "Renamed");
    EXPECT_EQ (entries[0].appliedAtMs, 5000);
}

TEST_F (HistoryTest, TheEntryBeyondTwoHundredDropsTheOldest)
{
    // The loop runs maxEntries + 1 times, adding m0 to m200; the first one added, m0, is the one
    // dropped, leaving m200 first and m1 last.
    for (int i = 0; i <= History::maxEntries; ++i)
        history.add (entry ("m" + juce::String (i)));
    const auto entries = history.load();
    ASSERT_EQ (entries.size(), (size_t) History::maxEntries);
    EXPECT_EQ (entries.front().modelId, "m200");
    EXPECT_EQ (entries.back().modelId, "m1");
}

TEST_F (HistoryTest, AFullHistoryOfHugeTitlesStillReadsBack)
{
    // The worst the page can send: long titles of characters the writer escapes.
    const auto huge = juce::String::repeatedString (juce::String::charToString (0x01), 100000);
    // Escaped as six-character sequences, 200 entries with three 100000-character fields would be
    // about 360 million bytes, far past maxFileBytes, so load can only succeed if add truncates
    // fields.
    for (int i = 0; i < History::maxEntries; ++i)
    {
        auto e = entry ("m" + juce::String (i));
        e.title = e.gear = e.modelName = huge;
        history.add (e);
    }
    const auto entries = history.load();
    ASSERT_EQ (entries.size(), (size_t) History::maxEntries);
    // The title comes back cut to exactly maxFieldLength characters.
    EXPECT_EQ (entries[0].title.length(), History::maxFieldLength);
}

TEST_F (HistoryTest, AppliedTimeZeroBecomesNowAndOthersAreKept)
{
    // before and after bracket the add, since a time of 0 is replaced with the current time at
    // add.
    const auto before = juce::Time::currentTimeMillis();
    history.add (entry ("now", 0));
    const auto after = juce::Time::currentTimeMillis();
    history.add (entry ("then", 42));

    const auto entries = history.load();
    ASSERT_EQ (entries.size(), 2u);
    // "then" was added last, so it comes first despite its older time: order follows insertion,
    // not appliedAtMs.
    EXPECT_EQ (entries[0].appliedAtMs, 42);
    EXPECT_GE (entries[1].appliedAtMs, before);
    EXPECT_LE (entries[1].appliedAtMs, after);
}

TEST_F (HistoryTest, EntriesWithoutAModelIdAreNeitherAddedNorRead)
{
    // An entry with an empty model id is refused before any write, so the file never appears.
    history.add (entry (""));
    EXPECT_FALSE (file.exists());

    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
    // Bad items (empty id, a number, a string, null, an array) are skipped one by one while the
    // valid ones load: the fractional time is cut down to 1767225600123, the numeric title becomes
    // the text "12", and missing fields default to 0 and empty.
    ASSERT_TRUE (file.replaceWithText (R"([{"modelId":"","title":"no id"}, 7, "text", null, [],
        {"modelId":"kept","appliedAtMs":1767225600123.9,"title":12},
        {"modelId":"bare"}])"));
    const auto entries = history.load();
    ASSERT_EQ (idsOf (entries), juce::StringArray ({ "kept", "bare" }));
    EXPECT_EQ (entries[0].appliedAtMs, 1767225600123);
    EXPECT_EQ (entries[0].title, "12");
    EXPECT_EQ (entries[1].appliedAtMs, 0);
    EXPECT_EQ (entries[1].path, "");
}

TEST_F (HistoryTest, UnreadableFilesListAsEmptyAndTheNextAddRewritesThem)
{
    // Pads a small valid array with spaces to exactly `size` characters, so only its size decides
    // whether it loads.
    const auto paddedToLimit = [] (juce::int64 size) {
        const juce::String valid = R"([{"modelId":"big"}])";
        return valid + juce::String::repeatedString (" ", (int) (size - valid.length()));
    };
    struct Case { const char* what; juce::String text; };
    // Depth counts arrays and objects together: the second case is 17 levels and the object case
    // 22, both over the allowed 16.
    const Case cases[] = {
        { "an object", R"({"modelId":"x","title":"y"})" },
        { "empty", "" },
        { "not JSON", "history, but not as JSON" },
        { "cut short", R"([{"modelId":"x","title":"y"},{"modelId)" },
        { "nested deeper than 16", "[" + juce::String::repeatedString ("[", 16) + juce::String::repeatedString ("]", 16) + "]" },
        { "nested far too deep", juce::String::repeatedString ("[", 200000) },
        { "nesting hidden in an object", R"([{"modelId":"x","more":)" + juce::String::repeatedString ("{\"a\":", 20) + "1" + juce::String::repeatedString ("}", 20) + "}]" },
        { "a number too long for the reader", R"([{"modelId":"x","appliedAtMs":123456789012345678901234567890}])" },
        { "a minus sign without digits", R"([{"modelId":"x","appliedAtMs":- 5}])" },
        { "larger than 8 MB", paddedToLimit (History::maxFileBytes + 1) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (file.replaceWithText (c.text));
        // Every unreadable file must load as empty rather than throw or return partial entries.
        EXPECT_TRUE (history.load().empty());
        EXPECT_TRUE (history.visibleEntries().empty());

        // The next add rewrites the unreadable file from scratch, leaving only "fresh", never
        // merging with the old text.
        history.add (entry ("fresh"));
        EXPECT_EQ (idsOf (history.load()), juce::StringArray ({ "fresh" }));
    }

    // Right at the limit, and nested as deep as allowed, the file still reads.
    ASSERT_TRUE (file.replaceWithText (paddedToLimit (History::maxFileBytes)));
    // A file of exactly maxFileBytes is accepted, one byte more (the last case above) is not.
    EXPECT_EQ (idsOf (history.load()), juce::StringArray ({ "big" }));
    // One array, one object and 14 arrays make 16 levels, the deepest still accepted.
    ASSERT_TRUE (file.replaceWithText (R"([{"modelId":"deep","x":)" + juce::String::repeatedString ("[", 14)
                                       + juce::String::repeatedString ("]", 14) + "}]"));
    EXPECT_EQ (idsOf (history.load()), juce::StringArray ({ "deep" }));
}

TEST_F (HistoryTest, FileIsMultiLineCrLfJsonAndNoTemporaryFileStays)
{
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
    // A stale temporary sibling, as an interrupted write would leave; the next successful add must
    // leave no temporary file.
    const auto temporary = file.getSiblingFile ("history.json.tmp");
    ASSERT_TRUE (temporary.replaceWithText ("left over from a crash"));

    history.add (entry ("a", 1767225600123));
    history.add (entry ("b"));

    const auto raw = test::rawText (file);
    EXPECT_TRUE (test::hasOnlyCrLfLineEnds (raw)) << raw;
    EXPECT_FALSE (temporary.exists());

    const auto parsed = juce::JSON::parse (file);
    ASSERT_TRUE (parsed.isArray());
    ASSERT_EQ (parsed.size(), 2);
    // parsed[1] is "a", the older entry; its time must be written as a JSON integer, not a double,
    // so all 13 digits read back exactly.
    EXPECT_TRUE (parsed[1]["appliedAtMs"].isInt64());
    EXPECT_EQ ((juce::int64) parsed[1]["appliedAtMs"], 1767225600123);
}

TEST_F (HistoryTest, VisibleEntriesLeaveOutDeletedCapturesButTheFileKeepsThem)
{
    const auto kept = folder.file ("Kept.nam");
    const auto deleted = folder.file ("Deleted.nam");
    const auto aFolder = folder.file ("Folder.nam");
    ASSERT_TRUE (kept.create().wasOk());
    ASSERT_TRUE (deleted.create().wasOk());
    ASSERT_TRUE (aFolder.createDirectory().wasOk());

    // Paths cover an existing file, one deleted below, a directory, a relative path and no path at
    // all.
    history.add (entry ("kept", 1, kept.getFullPathName()));
    history.add (entry ("deleted", 1, deleted.getFullPathName()));
    history.add (entry ("folder", 1, aFolder.getFullPathName()));
    history.add (entry ("relative", 1, "Kept.nam"));
    history.add (entry ("no path", 1));
    ASSERT_TRUE (deleted.deleteFile());

    // Only entries with no path or an absolute path to an existing file are shown; the relative
    // path, the directory and the deleted file are hidden, still newest first.
    EXPECT_EQ (idsOf (history.visibleEntries()), juce::StringArray ({ "no path", "kept" }));
    // Hiding is only on display: load returns all five, so nothing is deleted from the file.
    EXPECT_EQ (idsOf (history.load()), juce::StringArray ({ "no path", "relative", "folder", "deleted", "kept" }));
}

TEST_F (HistoryTest, TwoDownloadsFinishingTogetherBothLand)
{
    std::atomic<int> ready { 0 };
    const auto addFifty = [&] (const juce::String& prefix) {
        // Each thread counts itself in and spins until both have started, so their adds overlap.
        ++ready;
        while (ready.load() < 2)
            std::this_thread::yield();
        for (int i = 0; i < 50; ++i)
            history.add (entry (prefix + juce::String (i)));
    };
    std::thread first (addFifty, "first-");
    std::thread second (addFifty, "second-");
    first.join();
    second.join();

    const auto ids = idsOf (history.load());
    // 100 entries stay under maxEntries, so every add must survive; any add that read and rewrote
    // the file while the other was writing would lose entries.
    EXPECT_EQ (ids.size(), 100);
    for (int i = 0; i < 50; ++i)
    {
        EXPECT_TRUE (ids.contains ("first-" + juce::String (i))) << i;
        EXPECT_TRUE (ids.contains ("second-" + juce::String (i))) << i;
    }
    // Concurrent writes must also leave no temporary file behind.
    EXPECT_FALSE (file.getSiblingFile ("history.json.tmp").exists());
}
} // namespace vantoli
