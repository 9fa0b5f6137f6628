/*
 * Checks the naming rules of the capture library: how a tone or capture title becomes one file or
 * folder name inside the library folder, which extension a download keeps, where the description
 * file sits beside a capture, how download times are written, and which existing file a new
 * download may take. Most cases are tables run through a loop. Many tests also create the
 * resulting file inside a test::TempFolder, so the real file system confirms that the name stays
 * inside the folder and is accepted. The description tests write with library::writeSidecar and
 * read the raw bytes back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <regex>

#include "CaptureLibrary.h"
#include "TempFolder.h"

namespace vantoli
{
namespace
{
    // Builds a name from one UTF-8 character repeated a given number of times, so tests can size
    // names in bytes; a four-byte character repeated 59 times gives 236 bytes.
    juce::String repeated (const char* utf8, int times)
    {
        return juce::String::repeatedString (juce::String::fromUTF8 (utf8), times);
    }

    // Returns the property names of a JSON object in their stored order, or an empty list when the
    // var holds no dynamic object, so that key order can be compared.
    juce::StringArray keysOf (const juce::var& object)
    {
        juce::StringArray keys;
        if (auto* o = object.getDynamicObject())
            for (const auto& property : o->getProperties())
                keys.add (property.name.toString());
        return keys;
    }

    // Accepts only times with exactly three millisecond digits that end in either Z or a signed
    // hh:mm offset, such as 14:05:09.042+01:00.
    const std::regex isoPattern (R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}(Z|[+-]\d{2}:\d{2})$)");
} // namespace

TEST (CaptureLibraryTest, LegalPathComponentGivesOneSafeNameInsideTheLibrary)
{
    struct Case { juce::String name; juce::String expected; };
    // Inputs that leave nothing usable, whether empty or only dots, spaces or control characters,
    // come back as this fallback unchanged.
    const auto fallback = juce::String ("fallback");
    // Worked limits: "CON." plus 120 letters keeps "_CON." plus 91, which is 96 characters with
    // the "_"; "~aaa" plus 59 four-byte characters is 240 bytes, and once the "_" is added only 58
    // fit, giving 5 + 232 = 237 bytes. Reserved device names get the prefix only when they stand
    // whole before a dot, so "COM10" and "CONSOLE" stay as they are. Cutting 95 letters plus " .
    // tail" to 96 characters leaves a trailing space, which is then trimmed.
    const Case cases[] = {
        { "..", fallback },
        { "../x", "..x" },
        { "a/b", "ab" },
        { "C:\\x", "Cx" },
        { "a\x01" "b\x1f" "c\td\ne", "abcde" },
        { "CON", "_CON" },
        { "con.txt", "_con.txt" },
        { "aux .nam", "_aux .nam" },
        { "COM1", "_COM1" },
        { "LPT9", "_LPT9" },
        { "COM10", "COM10" },
        { "CONSOLE", "CONSOLE" },
        { " . .. . ", fallback },
        { "Clean. . ", "Clean" },
        { "  Lead  ", "Lead" },
        { "", fallback },
        { "\x01\x02", fallback },
        { juce::String::repeatedString ("a", 300), juce::String::repeatedString ("a", 96) },
        { juce::String::repeatedString ("a", 95) + " . tail", juce::String::repeatedString ("a", 95) },
        // getChildFile reads a leading "~" as a home folder.
        { "~", "_~" },
        { "~root", "_~root" },
        { "^~x", "_~x" },
        { "a~", "a~" },
        // The "_" still fits in the limits.
        { "CON." + juce::String::repeatedString ("a", 120), "_CON." + juce::String::repeatedString ("a", 91) },
        { "~" + juce::String::repeatedString ("a", 120), "_~" + juce::String::repeatedString ("a", 94) },
        { "~aaa" + repeated ("\xf0\x9f\x8e\xb8", 59), "_~aaa" + repeated ("\xf0\x9f\x8e\xb8", 58) },
    };

    test::TempFolder library;
    for (const auto& c : cases)
    {
        // Every result is checked for its exact value, for the 96-character and 240-byte limits,
        // and for being a file that can be made directly inside the library.
        const auto result = library::legalPathComponent (c.name, fallback);
        EXPECT_EQ (result, c.expected) << c.name;
        EXPECT_LE (result.length(), 96) << c.name;
        EXPECT_LE (result.getNumBytesAsUTF8(), 240u) << c.name;
        // Equal parents show that the name neither climbed out of the library nor reached into a
        // subfolder, and create() shows that the file system accepts it.
        const auto child = library.get().getChildFile (result);
        EXPECT_EQ (child.getParentDirectory(), library.get()) << c.name;
        EXPECT_TRUE (child.create().wasOk()) << c.name;
    }
}

TEST (CaptureLibraryTest, LongUtf8NamesAreCutBetweenCharactersToANameTheFileSystemTakes)
{
    test::TempFolder library;
    // 300 bytes each: two-, three- and four-byte characters.
    for (const auto* character : { "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x8e\xb8" })
    {
        // This gives 150 two-byte, 100 three-byte or 75 four-byte characters, each name exactly
        // 300 bytes, so every one is over the 240-byte limit and must be cut.
        const auto name = repeated (character, 300 / (int) strlen (character));
        ASSERT_EQ (name.getNumBytesAsUTF8(), 300u);

        const auto result = library::legalPathComponent (name, "fallback");
        EXPECT_GT (result.length(), 0);
        EXPECT_LE (result.length(), 96);
        // The prefix check together with the UTF-8 validity check proves that the cut falls
        // between characters and never inside a multi-byte sequence.
        EXPECT_TRUE (name.startsWith (result)) << "not whole characters of the name";
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (result.toRawUTF8(), (int) result.getNumBytesAsUTF8()));

        // The longest files the library puts beside each other: the description and a
        // partial download with a five-character extension.
        for (const auto& suffix : { juce::String (".t3k.json"), juce::String (".tiff2.part") })
        {
            // A cleaned name is at most 240 bytes, so with the eleven bytes of ".tiff2.part" the
            // longest neighbour file comes to 251 bytes.
            const auto child = library.get().getChildFile (result + suffix);
            EXPECT_EQ (child.getParentDirectory(), library.get());
            EXPECT_TRUE (child.create().wasOk()) << character << suffix;
        }
    }
}

TEST (CaptureLibraryTest, ToneFoldersAndCaptureFilesAreNamedFromTheirTitles)
{
    // The title is tried first. When it leaves nothing, the tone id is cleaned by the same rules,
    // and when both leave nothing the folder is named "Captures".
    EXPECT_EQ (library::toneFolderName ("Plexi/Lead", "t1"), "PlexiLead");
    EXPECT_EQ (library::toneFolderName ("CON", "t1"), "_CON");
    EXPECT_EQ (library::toneFolderName (". . .", "t1"), "t1");
    EXPECT_EQ (library::toneFolderName ("", "t9"), "t9");
    EXPECT_EQ (library::toneFolderName ("", ""), "Captures");
    EXPECT_EQ (library::toneFolderName ("..", ""), "Captures");
    // The id is the service's text too: a title that leaves nothing must not let it
    // name a folder outside the library.
    EXPECT_EQ (library::toneFolderName ("..", ".."), "Captures");
    // "?" leaves nothing, so the id "../x" is used instead, with its separator removed exactly as
    // legalPathComponent does.
    EXPECT_EQ (library::toneFolderName ("?", "../x"), "..x");
    EXPECT_EQ (library::toneFolderName ("", "a/b"), "ab");
    EXPECT_EQ (library::toneFolderName ("", "CON"), "_CON");

    // An empty title becomes "model". The extension is lower-cased from the address path, the
    // query is ignored, and an address without an accepted extension gives "nam". A copy number is
    // written as " (n)" before the extension.
    EXPECT_EQ (library::captureFileName ("", "https://cdn.example.com/m/abc.nam"), "model.nam");
    EXPECT_EQ (library::captureFileName ("Cab 4x12", "https://cdn.example.com/m/cab.WAV?sig=x"), "Cab 4x12.wav");
    EXPECT_EQ (library::captureFileName ("a/b", "https://cdn.example.com/m/file"), "ab.nam");
    EXPECT_EQ (library::captureFileName ("Clean", "https://cdn.example.com/m/a.nam", 2), "Clean (2).nam");
    EXPECT_EQ (library::captureFileName ("", "https://cdn.example.com/m/cab.wav", 12), "model (12).wav");
}

TEST (CaptureLibraryTest, CaptureExtensionComesFromTheLastPathSegment)
{
    struct Case { const char* url; const char* expected; };
    // Only the last path segment before any query counts. A dot in a folder such as "v1.2", a dot
    // in the query, an empty extension after "a.", characters such as a backslash or ":" in the
    // extension, segments without any dot, and unknown extensions such as "tiff2" all give "nam".
    const Case cases[] = {
        { "https://cdn.example.com/files/cab.WAV?sig=x", "wav" },
        { "https://cdn.example.com/files/abcdef", "nam" },
        { "https://cdn.example.com/files/abcde", "nam" },
        { "https://cdn.example.com/v1.2/x.tiff2x", "nam" },
        { "https://cdn.example.com/v1.2/a.nam", "nam" },
        { "https://cdn.example.com/v1.2/a.tiff2", "nam" },
        { "https://cdn.example.com/a.b/c.nam?name=x.wav/y.bin", "nam" },
        { "https://cdn.example.com/a.", "nam" },
        { "https://cdn.example.com/a.x\\y", "nam" },
        { "https://cdn.example.com/a.n:m", "nam" },
        { "a.nam", "nam" },
        { "", "nam" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (library::captureExtension (c.url), c.expected) << c.url;
}

TEST (CaptureLibraryTest, DescriptionSitsBesideTheCaptureAndImpulseResponsesAreWavFiles)
{
    const juce::File folder ("/tmp/lib/Tone");
    // Only the last extension is replaced by ".t3k.json", so "cab.v2.WAV" keeps "cab.v2".
    EXPECT_EQ (library::sidecarFileFor (folder.getChildFile ("Clean.nam")), folder.getChildFile ("Clean.t3k.json"));
    EXPECT_EQ (library::sidecarFileFor (folder.getChildFile ("cab.v2.WAV")), folder.getChildFile ("cab.v2.t3k.json"));

    // The extension is compared without regard to case; a file named just "wav" has no extension
    // and so is not an impulse response.
    EXPECT_TRUE (library::isIrFile (folder.getChildFile ("cab.wav")));
    EXPECT_TRUE (library::isIrFile (folder.getChildFile ("cab.WaV")));
    EXPECT_FALSE (library::isIrFile (folder.getChildFile ("cab.nam")));
    EXPECT_FALSE (library::isIrFile (folder.getChildFile ("wav")));
}

TEST (CaptureLibraryTest, IsoTimeCarriesMillisecondsAndTheSignedOffset)
{
    // getenv's pointer may not survive a later setenv, so the value is copied before the zone
    // changes. previous tells a missing TZ apart from an empty one, so that the original state can
    // be restored.
    const auto* previous = std::getenv ("TZ");
    const std::string saved = previous != nullptr ? previous : "";
    // JUCE months count from zero, so 2 is March; this value is only used after the zone is
    // restored, to check the format.
    const juce::Time time (2026, 2, 1, 14, 5, 9, 42, false); // 1 March, local time

    struct Case { const char* zone; const char* expected; };
    // POSIX TZ strings give the offset west of UTC, so "CET-1" is +01:00 and "NST3:30" is -03:30.
    // "XYZ0:30" checks that a negative offset of less than an hour still keeps its minus sign.
    const Case cases[] = {
        { "UTC0", "2026-03-01T14:05:09.042Z" },
        { "CET-1", "2026-03-01T14:05:09.042+01:00" },
        { "NST3:30", "2026-03-01T14:05:09.042-03:30" },
        { "XYZ0:30", "2026-03-01T14:05:09.042-00:30" },
    };
    for (const auto& c : cases)
    {
        setenv ("TZ", c.zone, 1);
        // tzset makes the C library read the new TZ before any local time is built.
        tzset();
        // Built as local time in the zone just set, so every expected text shows the same
        // wall-clock 14:05:09.042 and only the offset changes.
        const juce::Time local (2026, 2, 1, 14, 5, 9, 42, true);
        const auto text = library::isoTimeWithOffset (local);
        EXPECT_EQ (text, c.expected);
        // Parsing the text back must give the same instant, which holds only if the written offset
        // matches the zone used to build local.
        EXPECT_EQ (juce::Time::fromISO8601 (text), local) << text;
    }
    if (previous != nullptr)
        setenv ("TZ", saved.c_str(), 1);
    else
        unsetenv ("TZ");
    tzset();
    EXPECT_TRUE (std::regex_match (library::isoTimeWithOffset (time).toStdString(), isoPattern));
}

TEST (CaptureLibraryTest, DescriptionHoldsEveryKeyInOrderWithCrLfLineEnds)
{
    test::TempFolder folder;
    const auto capture = folder.file ("Clean.nam");
    ASSERT_TRUE (capture.replaceWithText ("capture"));

    T3kTone tone;
    tone.id = "t42";
    // A quote and a newline in the title check that values are escaped, so the only line ends in
    // the file are the CRLFs between keys.
    tone.title = "Plexi \"Lead\"\nmulti-line";
    tone.gear = "amp";
    tone.images = { "https://cdn.example.com/a.png" };
    tone.tags = { "crunch", "vintage" };
    // Fields in order are id, name, download address, size and architecture, read back as
    // model_id, model_name, model_size and architecture.
    T3kModel model { "m7", "Clean", "https://cdn.example.com/m/Clean.nam", "standard", "a1" };

    library::writeSidecar (tone, model, capture);
    const auto sidecar = folder.file ("Clean.t3k.json");
    const auto raw = test::rawText (sidecar);
    EXPECT_TRUE (test::hasOnlyCrLfLineEnds (raw)) << raw;
    // With 17 keys written one to a line, the file must hold more than 17 line ends.
    EXPECT_GT (std::count (raw.begin(), raw.end(), '\n'), 17) << "one key a line";

    const auto parsed = juce::JSON::parse (juce::String::fromUTF8 (raw.data(), (int) raw.size()));
    EXPECT_EQ (keysOf (parsed),
               juce::StringArray ({ "tone_id", "title", "description", "gear", "format", "license", "url", "creator",
                                    "creator_avatar_url", "images", "makes", "tags", "model_id", "model_name",
                                    "model_size", "architecture", "downloaded_at" }));
    EXPECT_EQ (parsed["tone_id"].toString(), "t42");
    EXPECT_EQ (parsed["title"].toString(), tone.title);
    // Fields the tone never set are still written, description as an empty string and makes as an
    // empty array, so every key is present.
    EXPECT_TRUE (parsed["description"].isString());
    EXPECT_EQ (parsed["description"].toString(), "");
    EXPECT_TRUE (parsed["makes"].isArray());
    EXPECT_EQ (parsed["makes"].size(), 0);
    EXPECT_EQ (parsed["images"][0].toString(), "https://cdn.example.com/a.png");
    EXPECT_EQ (parsed["tags"].size(), 2);
    EXPECT_EQ (parsed["tags"][1].toString(), "vintage");
    EXPECT_EQ (parsed["model_id"].toString(), "m7");
    EXPECT_EQ (parsed["model_name"].toString(), "Clean");
    EXPECT_EQ (parsed["model_size"].toString(), "standard");
    EXPECT_EQ (parsed["architecture"].toString(), "a1");
    EXPECT_TRUE (std::regex_match (parsed["downloaded_at"].toString().toStdString(), isoPattern))
        << parsed["downloaded_at"].toString();
}

TEST (CaptureLibraryTest, DescriptionIsReplacedOnTheNextDownloadAndLeavesNothingElse)
{
    test::TempFolder folder;
    const auto capture = folder.file ("Clean.nam");
    ASSERT_TRUE (capture.replaceWithText ("capture"));
    T3kTone tone;
    T3kModel model;
    model.name = "first";
    library::writeSidecar (tone, model, capture);
    model.name = "second";
    // Both writes use the same default tone and model apart from the name, so the second write has
    // to replace the first file.
    library::writeSidecar (tone, model, capture);

    const auto parsed = juce::JSON::parse (folder.file ("Clean.t3k.json"));
    EXPECT_EQ (parsed["model_name"].toString(), "second");
    // Exactly two entries, the capture and its description, show that the rewrite leaves no
    // temporary or backup file behind.
    EXPECT_EQ (folder.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 2);
}

TEST (CaptureLibraryTest, NoDescriptionWithoutACaptureFile)
{
    test::TempFolder folder;
    // Neither a capture that does not exist nor a directory with a capture's name gets a
    // description.
    library::writeSidecar ({}, {}, folder.file ("Missing.nam"));
    EXPECT_FALSE (folder.file ("Missing.t3k.json").exists());

    const auto notAFile = folder.file ("Folder.nam");
    ASSERT_TRUE (notAFile.createDirectory().wasOk());
    library::writeSidecar ({}, {}, notAFile);
    EXPECT_FALSE (folder.file ("Folder.t3k.json").exists());
}
TEST (CaptureLibraryTest, OnlyTheKindsTheChainLoadsKeepTheirExtension)
{
    struct Case { const char* file; const char* expected; };
    const Case cases[] = {
        { "a.nam", "nam" }, { "a.NAM", "nam" },   { "a.wav", "wav" },   { "a.Wav", "wav" },
        { "a.aif", "aif" }, { "a.AIF", "aif" },   { "a.aiff", "aiff" }, { "a.AiFf", "aiff" },
        { "a.flac", "flac" }, { "a.FLAC", "flac" },
        // Whatever else the service's address ends in is stored as a capture.
        { "a.exe", "nam" }, { "a.sh", "nam" }, { "a.dylib", "nam" }, { "a.app", "nam" }, { "a.json", "nam" },
        { "a.mp3", "nam" }, { "a.zip", "nam" }, { "a.nam2", "nam" }, { "a.wav5", "nam" }, { "a.fla", "nam" },
        { "a.nam.exe", "nam" }, { "a.exe.wav", "wav" }, { "no-extension", "nam" },
    };
    for (const auto& c : cases)
    {
        // The query ends in ".exe" to show that it never decides the extension. Only the last path
        // segment does, and its extension survives lower-cased only when it is nam, wav, aif, aiff
        // or flac.
        const auto url = juce::String ("https://cdn.example.com/files/") + c.file + "?sig=a.exe";
        EXPECT_EQ (library::captureExtension (url), c.expected) << c.file;
        EXPECT_EQ (library::captureFileName ("Clean", url), juce::String ("Clean.") + c.expected) << c.file;
    }

    const juce::File folder ("/tmp/lib/Tone");
    // aif, aiff and flac count as impulse responses as well as wav; "a.flac.nam" is judged by its
    // last extension only.
    for (const auto* name : { "a.wav", "a.AIF", "a.aiff", "a.FLAC" })
        EXPECT_TRUE (library::isIrFile (folder.getChildFile (name))) << name;
    for (const auto* name : { "a.nam", "a.exe", "flac", "a.flac.nam" })
        EXPECT_FALSE (library::isIrFile (folder.getChildFile (name))) << name;
}

namespace
{
    // A capture file already in the tone folder, with a description naming a tone and a
    // capture when they are given.
    void plant (const juce::File& file, const char* toneId, const char* modelId)
    {
        // The capture always gets text. Its description is written only when a tone id is given,
        // so a null toneId plants a capture without one.
        ASSERT_TRUE (file.replaceWithText ("a capture someone's project plays"));
        if (toneId == nullptr)
            return;
        T3kTone tone;
        tone.id = toneId;
        T3kModel model;
        model.id = modelId;
        library::writeSidecar (tone, model, file);
    }
} // namespace

TEST (CaptureLibraryTest, ADownloadTakesItsOwnFileOrTheFirstNameNobodyElseHas)
{
    T3kModel model { "m1", "Clean", "https://cdn.example.com/files/m1.nam", "standard", "1" };
    struct Case
    {
        const char* what;
        std::function<void (const juce::File& folder)> before;
        const char* expected;
    };
    // A name is reused only when its description names both the same tone and the same capture.
    // Anything else at that name takes it, whether another tone or capture, no description,
    // unreadable JSON, a folder or a dangling link, and the next free numbered name is chosen
    // instead. A description left without its capture does not hold the name.
    const Case cases[] = {
        { "an empty folder", [] (const juce::File&) {}, "Clean.nam" },
        { "its own earlier download", [] (const juce::File& f) { plant (f.getChildFile ("Clean.nam"), "t1", "m1"); }, "Clean.nam" },
        { "another tone's capture", [] (const juce::File& f) { plant (f.getChildFile ("Clean.nam"), "t2", "m1"); }, "Clean (2).nam" },
        { "another capture of this tone", [] (const juce::File& f) { plant (f.getChildFile ("Clean.nam"), "t1", "m9"); }, "Clean (2).nam" },
        { "a file without a description", [] (const juce::File& f) { plant (f.getChildFile ("Clean.nam"), nullptr, nullptr); }, "Clean (2).nam" },
        { "a description that is no JSON", [] (const juce::File& f) {
              plant (f.getChildFile ("Clean.nam"), nullptr, nullptr);
              f.getChildFile ("Clean.t3k.json").replaceWithText ("{\"tone_id\": \"t1\", \"model_id\": \"m1\"");
          }, "Clean (2).nam" },
        { "a folder", [] (const juce::File& f) { f.getChildFile ("Clean.nam").createDirectory(); }, "Clean (2).nam" },
        { "a link that leads nowhere", [] (const juce::File& f) {
              // createSymbolicLink is called on the link's target, so this makes "Clean.nam" a
              // link to the missing "gone"; the name counts as taken even though the link leads
              // nowhere.
              f.getChildFile ("gone").createSymbolicLink (f.getChildFile ("Clean.nam"), true);
          }, "Clean (2).nam" },
        { "two other tones, then its own", [] (const juce::File& f) {
              plant (f.getChildFile ("Clean.nam"), "t2", "m2");
              plant (f.getChildFile ("Clean (2).nam"), "t3", "m3");
              // The numbered names are tried in order and the first that is free or already this
              // download's own is taken, here the third.
              plant (f.getChildFile ("Clean (3).nam"), "t1", "m1");
          }, "Clean (3).nam" },
        { "only a description left of another tone's", [] (const juce::File& f) {
              plant (f.getChildFile ("Clean.nam"), "t2", "m2");
              f.getChildFile ("Clean.nam").deleteFile();
          }, "Clean.nam" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        test::TempFolder folder;
        c.before (folder.get());
        EXPECT_EQ (library::captureFileFor (folder.get(), "t1", model), folder.file (c.expected));
    }

    test::TempFolder full;
    // With every name from 1 to maxCopies taken by files without descriptions, captureFileFor
    // returns a default juce::File to say that no name is left.
    for (int copy = 1; copy <= library::maxCopies; ++copy)
        full.file (library::captureFileName ("Clean", model.modelUrl, copy)).create();
    EXPECT_EQ (library::captureFileFor (full.get(), "t1", model), juce::File()) << "no free name left";
}

TEST (CaptureLibraryTest, NumberedNamesStayWithinTheNameLimits)
{
    test::TempFolder folder;
    // Names of 300 letters, of 80 four-byte characters (320 bytes) and a reserved name are each
    // tried with copy numbers 2, 10 and maxCopies.
    for (const auto& name : { juce::String::repeatedString ("a", 300), repeated ("\xf0\x9f\x8e\xb8", 80), juce::String ("CON") })
        for (const int copy : { 2, 10, library::maxCopies })
        {
            const auto fileName = library::captureFileName (name, "https://cdn.example.com/x.flac", copy);
            EXPECT_TRUE (fileName.endsWith (" (" + juce::String (copy) + ").flac")) << fileName;
            // The name with its " (n)" stays within 96 characters and 240 bytes, and only the five
            // characters of ".flac" may go past that. The base is shortened to make room, so the
            // number is never cut off.
            EXPECT_LE (fileName.length(), 96 + 5);
            EXPECT_LE (fileName.getNumBytesAsUTF8(), 240u + 5);
            // The ".part" file of a download is the longest neighbour, so it too must be creatable
            // inside the folder.
            const auto child = folder.get().getChildFile (fileName + ".part");
            EXPECT_EQ (child.getParentDirectory(), folder.get());
            EXPECT_TRUE (child.create().wasOk()) << fileName;
        }
}
} // namespace vantoli
