/*
 * Tests how chain description text becomes the processor's slots. readChainDescription and
 * slotPaths read or refuse the text: they limit number lengths, exponent digits and nesting depth,
 * and refuse broken UTF-8, leaving every path empty with a reason. setChain starts loads in the
 * background, waitForLoads waits for them, and getSlotStatuses shows their results. The tests read
 * a slot's installed state from p.engine only after processOneBlock. Other tests cover stereo
 * captures at and away from the capture's rate, the install queue, quality and auto-level values
 * reaching newly installed captures, and buildSlot's fallback when a second capture cannot be
 * read.
 */
#include <gtest/gtest.h>

#include "ChainDescription.h"
#include "SlotBuilder.h"
#include "TestFiles.h"
#include "TextChecks.h"

using namespace vantoli;
using namespace vantoli::test;

namespace
{
// No bounds check: callers pass a slot from 0 to numSlots - 1.
SlotStatus statusOf (VantoliProcessor& p, int slot) { return p.getSlotStatuses()[(size_t) slot]; }

// A processor prepared for 48 kHz and blocks of 256 (or other settings), with a folder
// of test files.
class ChainLoading : public ::testing::Test
{
protected:
    void prepare (double rate, int block) { p.prepareToPlay (rate, block); }
    void SetUp() override { prepare (48000.0, 256); }

    // files is declared before p, so members are destroyed in reverse order and the processor goes
    // before the test folder is deleted.
    TestFolder files;
    VantoliProcessor p;
};

// The same, prepared for other settings.
template <int rate, int block>
class ChainLoadingAt : public ChainLoading
{
protected:
    // This replaces ChainLoading's SetUp, so the processor is prepared only once, with these
    // settings. The int template arguments convert to the double rate.
    void SetUp() override { prepare (rate, block); }
};
using ChainLoadingAt48k512 = ChainLoadingAt<48000, 512>;
using ChainLoadingAt44k512 = ChainLoadingAt<44100, 512>;
} // namespace

TEST (ChainDescription, ReadsThePathOfTheFirstEightObjects)
{
    struct Case
    {
        const char* json;
        std::array<const char*, 3> firstPaths;
    };
    // Cases: a null slot and a later object keep their positions. A numeric path is read as its
    // text, so 12 becomes "12". Non-object slots, a top-level array, slots given as an object, and
    // text that is not JSON all leave every path empty.
    const Case cases[] = {
        { "{\"slots\":[{\"path\":\"/a.nam\"},null,{\"path\":\"/c.wav\",\"x\":1}]}", { "/a.nam", "", "/c.wav" } },
        { "not json at all", { "", "", "" } },
        { "[{\"path\":\"/a.nam\"}]", { "", "", "" } },
        { "{\"slots\":{\"path\":\"/a.nam\"}}", { "", "", "" } },
        { "{\"slots\":[5,\"/b.nam\",[{\"path\":\"/x\"}]]}", { "", "", "" } },
        { "{\"slots\":[{\"name\":\"no path\"},{\"path\":\"\"},{\"path\":12}]}", { "", "", "12" } },
    };
    for (const auto& c : cases)
    {
        const auto paths = slotPaths (c.json);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ (paths[i], juce::String (c.firstPaths[i])) << c.json << " slot " << i;
    }

    juce::String ten = "{\"slots\":[";
    for (int i = 0; i < 10; ++i)
        ten << (i > 0 ? "," : "") << "{\"path\":\"/" << i << ".nam\"}";
    ten << "]}";
    // Ten entries are given, but only the first eight are kept: paths[7] is "/7.nam" and there are
    // exactly eight paths.
    const auto paths = slotPaths (ten);
    EXPECT_EQ (paths[7], "/7.nam");
    EXPECT_EQ (paths.size(), 8u);
}

TEST (ChainDescription, NestingIsCheckedWithoutReadingTheText)
{
    struct Case
    {
        std::string text;
        bool within;
    };
    // The limit is 2. Brackets inside double- or single-quoted strings do not count, and an
    // escaped quote does not end a string. In ["\\"[[]], the escaped backslash comes before the
    // quote, so the string closes and [[]] reaches depth 3. In the last case the " sits inside
    // single quotes, so it does not hide the [[]] that follows.
    const Case cases[] = {
        { "[[]]", true },
        { "[[[]]]", false },
        { "{\"a\":{\"b\":{}}}", false },
        { "[\"[[[{{{\"]", true },
        { "[\"\\\"[[[\\\\\"]", true },
        { "[\"\\\\\"[[]]", false },
        { "]]]}}}[[]]", true },
        { "[[][][][]]", true },
        { "['[[[{{{']", true },
        { "['\"',[[]],'\"']", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (jsonNestsWithin (c.text, 2), c.within) << c.text;
}

TEST (ChainDescription, TooDeeplyNestedTextDescribesEightEmptySlots)
{
    // The object, "slots" and the slot are three levels; "x" adds the rest.
    const auto repeated = [] (const std::string& part, int times) {
        std::string text;
        for (int i = 0; i < times; ++i)
            text += part;
        return text;
    };
    // An object, the slots array and the slot object make three levels, and depth − 3 brackets are
    // added as x's value. For example, a depth of 5 gives "x":[[]].
    const auto withDepth = [] (int depth) {
        const auto extra = (size_t) (depth - 3);
        return "{\"slots\":[{\"path\":\"/a.nam\",\"x\":" + std::string (extra, '[') + std::string (extra, ']') + "}]}";
    };
    struct Case
    {
        const char* name;
        std::string text;
        const char* firstPath;
    };
    // At maxTextNesting the path is read, and one level more empties every slot. The 400 KB cases
    // check that deep input is refused in full, including the slot that comes before the deep
    // part. Brackets inside a string do not count at all.
    const Case cases[] = {
        { "at the limit", withDepth (maxTextNesting), "/a.nam" },
        { "one past", withDepth (maxTextNesting + 1), "" },
        { "400 KB of brackets", "{\"slots\":[{\"path\":\"/a.nam\"}],\"x\":" + std::string (200000, '[') + std::string (200000, ']') + "}", "" },
        { "400 KB of objects", "{\"slots\":[],\"x\":" + repeated ("{\"a\":", 80000), "" },
        { "400 KB of brackets in a string", "{\"slots\":[{\"path\":\"/a.nam\",\"x\":\"" + std::string (400000, '[') + "\"}]}",
          "/a.nam" },
    };
    for (const auto& c : cases)
    {
        const auto paths = slotPaths (juce::String::fromUTF8 (c.text.data(), (int) c.text.size()));
        EXPECT_EQ (paths[0], juce::String (c.firstPath)) << c.name;
        for (size_t i = 1; i < paths.size(); ++i)
            EXPECT_TRUE (paths[i].isEmpty()) << c.name;
    }
}

TEST (ChainDescription, NumbersJuceCannotReadSafelyAreRefusedAndEveryOtherTextIsRead)
{
    // JUCE's reader gathers the digits before a '.' or exponent in a 64-bit integer and an
    // exponent's digits in an int, without checking for overflow.
    const auto withX = [] (const std::string& x) { return "{\"slots\":[{\"path\":\"/a.nam\",\"x\":" + x + "}],\"y\":1}"; };
    struct Case
    {
        const char* name;
        std::string text;
        const char* error; // a part of the message, or nullptr when the text is read
    };
    // The limits shown are 18 digits before the point and 9 exponent digits. The
    // exponent-with-leading-zeros case shows that leading zeros are not counted. A minus sign must
    // be followed directly by a digit. Digits inside strings and keys are not checked, but digits
    // right after a keyword are. Broken UTF-8 is refused, valid multibyte characters are accepted,
    // and empty or blank text reads without error.
    const Case cases[] = {
        { "18 digits", withX ("999999999999999999"), nullptr },
        { "18 digits, negative", withX ("-999999999999999999"), nullptr },
        { "a 13-digit time stamp", withX ("1765500000000"), nullptr },
        { "19 digits", withX ("9999999999999999999"), "more than 18 digits before its decimal point (at character 32)" },
        { "19 digits, negative", withX ("-1000000000000000000"), "more than 18 digits" },
        { "400 digits", withX (std::string (400, '4')), "more than 18 digits" },
        { "19 digits before a fraction", withX ("1234567890123456789.5"), "more than 18 digits" },
        { "a long fraction", withX ("0." + std::string (2000, '7')), nullptr },
        { "a fraction of 17 digits", withX ("[0.30000000000000004,-2.5e-3,1E+2]"), nullptr },
        { "9 exponent digits", withX ("1.5e999999999"), nullptr },
        { "exponent with leading zeros", withX ("2e-000000000000000000007"), nullptr },
        { "10 exponent digits", withX ("1e1234567890"), "an exponent with more than 9 digits (at character 33)" },
        { "10 exponent digits after a fraction", withX ("-0.5E-9999999999"), "an exponent with more than 9 digits" },
        { "a space after the minus sign", withX ("- 5"), "a minus sign without a digit" },
        { "a minus sign before a letter", withX ("-x99999999999999999"), "a minus sign without a digit" },
        { "a minus sign at the end", "{\"slots\":[-", "a minus sign without a digit" },
        { "digits in a string", "{\"slots\":[{\"path\":\"/a/12345678901234567890123.nam\"}]}", nullptr },
        { "digits in a key", "{\"12345678901234567890\":-0,\"slots\":[{\"path\":\"/a.nam\"}]}", nullptr },
        { "digits in a single-quoted string", withX ("'\"1234567890123456789012345\"'"), nullptr },
        { "a number as the path", "{\"slots\":[{\"path\":123456789012345678}]}", nullptr },
        { "digits after a keyword", withX ("true12345678901234567890"), "more than 18 digits" },
        { "the fuzz finding: stray continuation bytes", "{\"slots\":[{\"path\":" + std::string (300, '\xb4') + "}]}", "not UTF-8" },
        { "an overlong digit", withX ("\xc0\xb4"), "not UTF-8" },
        { "only broken bytes (JUCE's trim steps past their end)", "\x8d\xfb\xf9", "not UTF-8" },
        { "an overlong bracket", withX ("\xc1\x9b"), "not UTF-8" },
        { "a three-byte overlong quote", withX ("\"\xe0\x80\xa2\""), "not UTF-8" },
        { "a truncated character", withX ("\"\xe2\x82\""), "not UTF-8" },
        { "beyond U+10FFFF", withX ("\"\xf4\x90\x80\x80\""), "not UTF-8" },
        { "characters outside ASCII", withX ("\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb8\""), nullptr },
        { "nesting past the limit", withX (std::string (70, '[') + std::string (70, ']')), "nests deeper than 64 levels" },
        { "nesting hidden from a double-quote scan", withX ("'\"'," + std::string (70, '[') + std::string (70, ']') + ",'\"'"),
          "nests deeper than 64 levels" },
        { "not JSON", "not json at all", "not valid JSON" },
        { "an array", "[{\"path\":\"/a.nam\"}]", "not a JSON object" },
        { "an empty text", "", nullptr },
        { "only spaces", " \n\t", nullptr },
    };
    for (const auto& c : cases)
    {
        const auto chain = readChainDescription (juce::String::fromUTF8 (c.text.data(), (int) c.text.size()));
        if (c.error == nullptr)
        {
            EXPECT_TRUE (chain.error.isEmpty()) << c.name << ": " << chain.error;
            // An accepted text must give slot 0 a path exactly when the text has a "path" key.
            // Empty or blank text therefore gives no path, while "digits in a key" still gives
            // one.
            const bool named = c.text.find ("\"path\"") != std::string::npos;
            EXPECT_EQ (chain.paths[0].isNotEmpty(), named) << c.name;
        }
        else
        {
            // A refused text starts its error with this fixed prefix, and no slot keeps a path.
            EXPECT_TRUE (chain.error.startsWith ("The chain description was not read: ")) << c.name << ": " << chain.error;
            EXPECT_TRUE (chain.error.contains (c.error)) << c.name << ": " << chain.error;
            for (const auto& path : chain.paths)
                EXPECT_TRUE (path.isEmpty()) << c.name;
        }
    }
    // An 18-digit number used as a path comes back as its exact digits.
    EXPECT_EQ (readChainDescription ("{\"slots\":[{\"path\":123456789012345678}]}").paths[0], "123456789012345678");
}

TEST (ChainDescription, ChainTextsOfTheFuzzCorpusAreReadOrRefusedWithAReason)
{
    const juce::File corpus (VANTOLI_CHAIN_CORPUS_DIR);
    struct Case
    {
        const char* file;
        const char* error; // a part of the message, or nullptr when the text is read
    };
    const Case cases[] = {
        { "amp_cab.json", nullptr },
        { "slimmable.json", nullptr },
        // Stray continuation bytes that JUCE's decoder reads as the digit '4': its number
        // reader overflowed on them.
        { "integer-overflow-in-number.json", "not UTF-8" },
        // A lead byte announcing three more bytes before the end, which JUCE's trim
        // skipped along with the terminating NUL.
        { "trim-read-past-end.json", "not UTF-8" },
    };
    for (const auto& c : cases)
    {
        // Its bytes as they are, as the fuzz target hands them over (loadFileAsString
        // would mend broken UTF-8 first).
        juce::MemoryBlock bytes;
        ASSERT_TRUE (corpus.getChildFile (c.file).loadFileAsData (bytes)) << c.file;
        const auto chain = readChainDescription (juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize()));
        if (c.error == nullptr)
            EXPECT_TRUE (chain.error.isEmpty()) << c.file << ": " << chain.error;
        else
            EXPECT_TRUE (chain.error.contains (c.error)) << c.file << ": " << chain.error;
    }
}

// The first load shows that the chain works before it is refused.
TEST_F (ChainLoading, ARefusedChainTextSaysWhyEmptiesTheSlotsAndIsKeptAsItIs)
{
    const auto capture = files.capture ("amp.nam", 48000.0);
    setChain (p, chainOf ({ capture.getFullPathName() }));
    ASSERT_TRUE (waitForLoads (p));
    processOneBlock (p);
    ASSERT_EQ (statusOf (p, 0).state, SlotStatus::ready);
    EXPECT_TRUE (p.getChainError().isEmpty());

    // As a chain file on disk with a number too long for JUCE's reader.
    const auto path = capture.getFullPathName().toStdString();
    // Thirty nines go beyond the 18-digit limit.
    const std::string text = "{\"slots\":[{\"path\":\"" + path + "\",\"gain\":" + std::string (30, '9') + "}]}";
    const auto file = files.file ("long-number.json");
    ASSERT_TRUE (file.replaceWithData (text.data(), text.size()));
    const auto before = p.getStatusVersion();
    setChain (p, file.loadFileAsString());
    ASSERT_TRUE (waitForLoads (p));
    // The status version must change so that anything watching the statuses notices the refusal.
    EXPECT_NE (p.getStatusVersion(), before);
    EXPECT_TRUE (p.getChainError().contains ("more than 18 digits")) << p.getChainError();
    EXPECT_EQ (statusOf (p, 0).state, SlotStatus::empty);
    // The refused text is kept byte for byte, so a saved state keeps what the user entered.
    EXPECT_EQ (p.getChainJson().toStdString(), text);

    juce::MemoryBlock state;
    p.getStateInformation (state);
    VantoliProcessor restored;
    restored.prepareToPlay (48000.0, 256);
    restored.setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_TRUE (waitForLoads (restored));
    // A restored processor gets the same text back and refuses it again with the same error.
    EXPECT_EQ (restored.getChainJson().toStdString(), text);
    EXPECT_EQ (restored.getChainError(), p.getChainError());

    // Going back to a readable chain clears the error and loads the slot again.
    setChain (p, chainOf ({ capture.getFullPathName() }));
    ASSERT_TRUE (waitForLoads (p));
    processOneBlock (p);
    EXPECT_TRUE (p.getChainError().isEmpty());
    EXPECT_EQ (statusOf (p, 0).state, SlotStatus::ready);
}

TEST_F (ChainLoading, CaptureLoadsAndBecomesReadyWithItsMetadataName)
{
    const auto named = files.capture ("named.nam", 48000.0, { { "name", "  Crunch Box " } });
    const auto unknown = files.capture ("plain-file.nam", 48000.0, { { "name", "Unknown" } });
    setChain (p, chainOf ({ named.getFullPathName(), unknown.getFullPathName() }));
    // While loading, the status shows the file name without its extension. Once loaded, the
    // metadata name is trimmed, and a metadata name of "Unknown" falls back to the file name.
    EXPECT_EQ (statusOf (p, 0).state, SlotStatus::loading);
    EXPECT_EQ (statusOf (p, 0).name, "named");
    ASSERT_TRUE (waitForLoads (p));

    EXPECT_EQ (statusOf (p, 0).state, SlotStatus::ready) << statusOf (p, 0).message;
    EXPECT_EQ (statusOf (p, 0).name, "Crunch Box");
    EXPECT_EQ (statusOf (p, 1).name, "plain-file");
    // The capture is at the processor's 48 kHz, so no resampling is needed.
    EXPECT_FALSE (statusOf (p, 0).resampling);

    processOneBlock (p);
    auto* state = p.engine.slot (0).state.load();
    ASSERT_NE (state, nullptr);
    EXPECT_EQ (state->module().kind(), ModuleKind::capture);
    EXPECT_EQ (state->module().layout(), ChannelLayout::capturePerChannel); // a capture for each channel
    // ... played by one model that keeps the two channels apart: one set of weights.
    EXPECT_NE (state->module().capture (0), nullptr);
    EXPECT_EQ (state->module().capture (1), nullptr);
}

TEST (StereoCapture, EachChannelSoundsAsThroughACaptureOfItsOwn)
{
    // At the capture's own rate both channels play through one model, interleaved; at
    // another rate each has its own model in its own resampler. Either way each channel
    // comes out as a slot with that channel alone gives it, to the last bit.
    TestFolder files;
    for (const double captureRate : { 48000.0, 44100.0 })
    {
        const auto capture = files.capture ("amp" + juce::String (captureRate) + ".nam", captureRate, nullptr, 3);
        ProcessSpec stereo, mono;
        stereo.maxBlockSize = mono.maxBlockSize = 64;
        mono.processChannels = mono.outputChannels = 1;
        juce::String error;
        auto both = buildModule (capture.getFullPathName(), stereo, error);
        ASSERT_NE (both, nullptr) << error;
        // Two captures are built only away from the capture's own rate. At 48000 Hz the second
        // capture is null.
        EXPECT_EQ (both->capture (1) == nullptr, captureRate == 48000.0);
        // Each channel has a mono module of its own, so each keeps its own history from block to
        // block, just as a real single-channel slot would.
        std::array<std::unique_ptr<LoadedModule>, 2> alone { buildModule (capture.getFullPathName(), mono, error),
                                                             buildModule (capture.getFullPathName(), mono, error) };
        ASSERT_NE (alone[1], nullptr) << error;

        juce::AudioBuffer<float> pair (2, 64), single (1, 64);
        for (int block = 0; block < 20; ++block)
        {
            // One block in three is full (64 samples) and the others are 17, so partial blocks are
            // tested too.
            const int n = block % 3 == 0 ? 64 : 17; // full and partial blocks
            for (int i = 0; i < n; ++i)
            {
                const double t = block * 64 + i;
                pair.setSample (0, i, (float) (0.5 * std::sin (0.031 * t)));
                pair.setSample (1, i, (float) (0.3 * std::sin (0.17 * t) - 0.2 * std::cos (0.005 * t)));
            }
            // process works in place, so the input is copied first to feed the mono modules.
            juce::AudioBuffer<float> input (pair);
            both->process (pair, n);
            for (int c = 0; c < 2; ++c)
            {
                single.copyFrom (0, 0, input, c, 0, n);
                alone[(size_t) c]->process (single, n);
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ (pair.getSample (c, i), single.getSample (0, i))
                        << "capture at " << captureRate << " Hz, channel " << c << ", block " << block << ", sample " << i;
            }
        }
    }
}

TEST_F (ChainLoading, SameTextLoadsNothingAndOneChangedPathReloadsOnlyThatSlot)
{
    const auto a = files.capture ("a.nam").getFullPathName();
    const auto b = files.capture ("b.nam").getFullPathName();
    const auto c = files.capture ("c.nam").getFullPathName();
    setChain (p, chainOf ({ a, b }));
    ASSERT_TRUE (waitForLoads (p));
    processOneBlock (p);
    auto* first = p.engine.slot (0).state.load();

    // Giving the same text again queues nothing, so the chain is settled at once and slot 0 stays
    // ready.
    p.reloadChain(); // the same text again
    EXPECT_EQ (statusOf (p, 0).state, SlotStatus::ready);
    EXPECT_TRUE (p.isChainSettled()); // nothing was queued

    setChain (p, chainOf ({ a, c }));
    EXPECT_EQ (statusOf (p, 0).state, SlotStatus::ready);
    EXPECT_EQ (statusOf (p, 1).state, SlotStatus::loading);
    ASSERT_TRUE (waitForLoads (p));
    processOneBlock (p);
    // Slot 0's installed state is the same pointer as before, so changing only slot 1's path did
    // not rebuild slot 0.
    EXPECT_EQ (p.engine.slot (0).state.load(), first);
    EXPECT_EQ (p.engine.slot (1).state.load()->module().path(), c);
}

TEST_F (ChainLoading, TextThatIsNotJsonEmptiesEverySlot)
{
    setChain (p, chainOf ({ files.capture ("a.nam").getFullPathName() }));
    ASSERT_TRUE (waitForLoads (p));
    processOneBlock (p);
    setChain (p, "{oops");
    // No waitForLoads is needed, because text that is not JSON loads nothing. One processed block
    // is enough to empty the slots.
    processOneBlock (p);
    for (int i = 0; i < numSlots; ++i)
    {
        EXPECT_EQ (statusOf (p, i).state, SlotStatus::empty);
        auto* state = p.engine.slot (i).state.load();
        // An emptied slot may hold no state, or a state whose module is empty.
        EXPECT_TRUE (state == nullptr || state->module().kind() == ModuleKind::empty);
    }
}

TEST_F (ChainLoading, FailuresShowTheirExactMessage)
{
    const auto missing = files.file ("missing.nam").getFullPathName();
    const auto text = files.text ("notes.txt", "hello").getFullPathName();
    const auto badAudio = files.text ("broken.wav", "not audio").getFullPathName();
    const auto folder = files.file ("folder.nam");
    folder.createDirectory();
    setChain (p, chainOf ({ missing, text, badAudio, folder.getFullPathName() }));
    ASSERT_TRUE (waitForLoads (p));

    // A missing file still gives a display name, taken from its file name. A folder named like a
    // capture is reported as not found. Other failures start with the file's name.
    EXPECT_EQ (statusOf (p, 0).state, SlotStatus::failed);
    EXPECT_EQ (statusOf (p, 0).message, "File not found: " + missing);
    EXPECT_EQ (statusOf (p, 0).name, "missing");
    EXPECT_EQ (statusOf (p, 1).state, SlotStatus::failed);
    EXPECT_TRUE (statusOf (p, 1).message.startsWith ("notes.txt: ")) << statusOf (p, 1).message;
    EXPECT_EQ (statusOf (p, 2).message, "broken.wav: not a readable audio file.");
    EXPECT_EQ (statusOf (p, 3).message, "File not found: " + folder.getFullPathName());
}

TEST_F (ChainLoading, CraftedCapturesFailWithTheEngineMessage)
{
    const auto capture = nlohmann::json::parse (files.capture ("source.nam").loadFileAsString().toStdString());
    auto deep = capture;
    deep["metadata"] = { { "notes", "@@" } };
    auto deepText = deep.dump();
    // Replacing the 4-character "@@" token, quotes included, puts 400 000 bracket characters
    // inside the metadata.
    deepText.replace (deepText.find ("\"@@\""), 4, std::string (200000, '[') + std::string (200000, ']'));
    auto wide = capture;
    wide["config"]["layers"][0]["channels"] = 20000;
    auto nested = capture;
    // Nine SlimmableContainer wrappers, each with one submodel, put the capture one level past the
    // 8-level limit.
    for (int i = 0; i < 9; ++i)
    {
        nlohmann::json submodel = { { "max_value", 1.0 } };
        submodel["model"] = nested;
        nested = { { "version", capture["version"] },
                   { "architecture", "SlimmableContainer" },
                   { "config", { { "submodels", nlohmann::json::array ({ submodel }) } } },
                   { "weights", nlohmann::json::array() },
                   { "sample_rate", capture["sample_rate"] } };
    }

    struct Case
    {
        const char* file;
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        { "deep.nam", deepText, "deep.nam: Model file nests deeper than 256 levels." },
        { "wide.nam", wide.dump(), "wide.nam: WaveNet: 20000 channels is more than the 1024 this engine accepts." },
        { "nested.nam", nested.dump(), "nested.nam: Model nests models more than 8 levels deep." },
    };
    juce::StringArray paths;
    for (const auto& c : cases)
    {
        const auto f = files.file (c.file);
        f.replaceWithData (c.text.data(), c.text.size());
        paths.add (f.getFullPathName());
    }
    setChain (p, chainOf ({ paths[0], paths[1], paths[2] }));
    ASSERT_TRUE (waitForLoads (p));
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (statusOf (p, i).state, SlotStatus::failed) << cases[i].file;
        EXPECT_EQ (statusOf (p, i).message, cases[i].message);
    }
}

TEST_F (ChainLoading, FailedLoadKeepsThePreviousModulePlaying)
{
    const auto good = files.capture ("good.nam").getFullPathName();
    setChain (p, chainOf ({ good }));
    ASSERT_TRUE (waitForLoads (p));
    processOneBlock (p);
    auto* playing = p.engine.slot (0).state.load();
    ASSERT_NE (playing, nullptr);

    const auto bad = files.text ("bad.nam", "{\"version\":\"0.5.0\"}").getFullPathName();
    setChain (p, chainOf ({ bad }));
    ASSERT_TRUE (waitForLoads (p));
    processOneBlock (p);
    EXPECT_EQ (statusOf (p, 0).state, SlotStatus::failed);
    EXPECT_TRUE (statusOf (p, 0).message.startsWith ("bad.nam: ")) << statusOf (p, 0).message;
    // The installed state is the same pointer as before the failed load, so the good capture keeps
    // playing.
    EXPECT_EQ (p.engine.slot (0).state.load(), playing);
}

TEST_F (ChainLoading, OvertakenLoadIsDiscarded)
{
    const auto first = files.capture ("first.nam").getFullPathName();
    const auto second = files.capture ("second.nam").getFullPathName();
    setChain (p, chainOf ({ first }));
    // The second setChain overtakes the first load before either finishes.
    setChain (p, chainOf ({ second }));
    ASSERT_TRUE (waitForLoads (p));
    // Three blocks and a timer tick give any late result of the first load a chance to arrive. The
    // slot must still end up with the second file.
    for (int i = 0; i < 3; ++i)
        processOneBlock (p);
    p.timerCallback();
    EXPECT_EQ (p.engine.slot (0).state.load()->module().path(), second);
    EXPECT_EQ (statusOf (p, 0).name, "second");
}

TEST_F (ChainLoadingAt48k512, UpperCaseWavIsAnImpulseResponseAndLongOnesAreTruncated)
{
    const auto shortIr = files.impulseResponse ("cab.WAV", 48000.0, 0.05).getFullPathName();
    const auto longIr = files.impulseResponse ("hall.wav", 48000.0, 30.0).getFullPathName();
    setChain (p, chainOf ({ shortIr, longIr }));
    // The 30-second response takes longer to load, so the wait is raised to 60000.
    ASSERT_TRUE (waitForLoads (p, 60000));
    EXPECT_EQ (statusOf (p, 0).state, SlotStatus::ready) << statusOf (p, 0).message;
    EXPECT_FALSE (statusOf (p, 0).truncated);
    EXPECT_EQ (statusOf (p, 1).state, SlotStatus::ready) << statusOf (p, 1).message;
    // The 0.05 s response is kept whole, and the 30 s one is marked as truncated.
    EXPECT_TRUE (statusOf (p, 1).truncated);
    processOneBlock (p);
    EXPECT_EQ (p.engine.slot (0).state.load()->module().kind(), ModuleKind::impulseResponse);
}

TEST_F (ChainLoadingAt44k512, CaptureAtAnotherRateRunsInResamplersAndAddsTheirLatency)
{
    setChain (p, chainOf ({ files.capture ("at48k.nam", 48000.0).getFullPathName() }));
    ASSERT_TRUE (waitForLoads (p));
    EXPECT_TRUE (statusOf (p, 0).resampling);
    processOneBlock (p, 512, 0.1f);
    p.timerCallback();
    // A 48 kHz capture running at 44.1 kHz adds 27 samples of resampler latency. The processor
    // reports it after the timer tick, and the module reports the same value.
    EXPECT_EQ (p.getLatencySamples(), 27);
    auto* state = p.engine.slot (0).state.load();
    EXPECT_EQ (state->module().latencySamples(), 27);
    EXPECT_DOUBLE_EQ (state->module().modelSampleRate(), 48000.0);
}

TEST_F (ChainLoading, ChainEditsWhileStoppedNeverFillTheInstallQueue)
{
    // No audio runs. Many edits that leave slots empty must not queue anything...
    for (int i = 0; i < 80; ++i)
        setChain (p, i % 2 == 0 ? "{\"slots\":[]}" : "{\"slots\":[null]}");
    // ...so a capture placed now still gets in.
    setChain (p, chainOf ({ files.capture ("late.nam").getFullPathName() }));
    ASSERT_TRUE (waitForLoads (p));
    EXPECT_EQ (statusOf (p, 0).state, SlotStatus::ready) << statusOf (p, 0).message;
}

TEST_F (ChainLoading, FullInstallQueueIsReportedAsNotRunning)
{
    // With no audio processed, 63 installs are queued, after which the load's own install is
    // refused.
    for (int i = 0; i < 63; ++i)
        ASSERT_TRUE (p.engine.installSlot (i % numSlots, std::make_unique<SlotState>()));
    setChain (p, chainOf ({ files.capture ("a.nam").getFullPathName() }));
    ASSERT_TRUE (waitForLoads (p));
    EXPECT_EQ (statusOf (p, 0).state, SlotStatus::failed);
    EXPECT_EQ (statusOf (p, 0).message, "The chain is not running. Start playback, then apply this capture again.");
}

TEST_F (ChainLoading, QualityMovedDuringALoadReachesTheNewCapture)
{
    setChain (p, chainOf ({ files.capture ("a.nam").getFullPathName() }));
    // The knob moves before the load's result is installed.
    p.parameters.getParameter (slotQualityId (0))->setValueNotifyingHost (0.4f);
    p.timerCallback();
    ASSERT_TRUE (waitForLoads (p));
    processOneBlock (p);
    auto* state = p.engine.slot (0).state.load();
    ASSERT_NE (state, nullptr);
    ASSERT_NE (state->module().capture (0), nullptr);
    // Slot 0 has no second capture at 48 kHz, so only the captures that exist are checked.
    for (const int instance : { 0, 1 }) // every capture the slot plays
    {
        if (const auto* capture = state->module().capture (instance))
        {
            EXPECT_NEAR (capture->quality, 0.4, 1e-6) << instance;
        }
    }
}

// Automatic levels survive a rebuild for new audio settings.
class AutoLevelAcrossPrepare : public ::testing::Test
{
protected:
    TestFolder files;
    // files is declared before capture, and members are initialised in declaration order, so the
    // folder exists when the capture is written into it.
    juce::String capture = files.capture ("amp.nam").getFullPathName();

    static juce::MemoryBlock savedStateWithLevel (const juce::String& chain, const char* levels)
    {
        VantoliProcessor source;
        source.setChainJson (chain);
        auto blob = juce::MemoryBlock();
        source.getStateInformation (blob);
        auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
        // The saved state is XML behind JUCE's binary wrapper. autoGainDb holds one
        // comma-separated field per slot, so "2.5,,,,,,," gives slot 0 a level of 2.5 and leaves
        // the other seven empty.
        xml->setAttribute ("autoGainDb", levels);
        juce::AudioProcessor::copyXmlToBinary (*xml, blob);
        return blob;
    }

    static void play (VantoliProcessor& p, int blocks = 4)
    {
        // Waits for the loads, plays four blocks at level 0.2, then ticks the timer so restored
        // values reach the installed states.
        ASSERT_TRUE (waitForLoads (p));
        for (int i = 0; i < blocks; ++i)
            processOneBlock (p, 256, 0.2f);
        p.timerCallback();
    }
};

TEST_F (AutoLevelAcrossPrepare, RestoreThenPrepareThenPlayKeepsTheSavedLevel)
{
    const auto blob = savedStateWithLevel (chainOf ({ capture }), "2.5,,,,,,,");
    VantoliProcessor p;
    p.setStateInformation (blob.getData(), (int) blob.getSize());
    p.prepareToPlay (48000.0, 256);
    play (p);
    auto* state = p.engine.slot (0).state.load();
    ASSERT_NE (state, nullptr);
    // Whether the state is restored before or after prepareToPlay, the slot starts settled at the
    // saved level without measuring it again.
    EXPECT_TRUE (state->autoLevelSettled());
    EXPECT_FLOAT_EQ (state->autoGainDb(), 2.5f);
    EXPECT_FLOAT_EQ (p.getSlotStatuses()[0].autoGainDb, 2.5f);
}

TEST_F (AutoLevelAcrossPrepare, PrepareThenRestoreThenPlayKeepsTheSavedLevel)
{
    const auto blob = savedStateWithLevel (chainOf ({ capture }), "-4,,,,,,,");
    VantoliProcessor p;
    p.prepareToPlay (48000.0, 256);
    p.setStateInformation (blob.getData(), (int) blob.getSize());
    play (p);
    auto* state = p.engine.slot (0).state.load();
    ASSERT_NE (state, nullptr);
    EXPECT_TRUE (state->autoLevelSettled());
    EXPECT_FLOAT_EQ (state->autoGainDb(), -4.0f);
}

TEST_F (AutoLevelAcrossPrepare, SettledLevelSurvivesANewBlockSizeWithoutGlide)
{
    VantoliProcessor p;
    // Auto level is turned on before preparing, so the slot measures the signal.
    p.parameters.getParameter (slotAutoGainId (0))->setValueNotifyingHost (1.0f);
    p.prepareToPlay (48000.0, 256);
    setChain (p, chainOf ({ capture }));
    ASSERT_TRUE (waitForLoads (p));
    p.timerCallback();
    // 400 × 256 = 102400 samples, about 2.13 s at 48 kHz.
    for (int i = 0; i < 400; ++i) // > 1.5 s of signal
        processOneBlock (p, 256, 0.2f);
    auto* before = p.engine.slot (0).state.load();
    ASSERT_TRUE (before->autoLevelSettled());
    const float level = before->autoGainDb();

    p.prepareToPlay (48000.0, 128);
    play (p, 1);
    auto* after = p.engine.slot (0).state.load();
    ASSERT_NE (after, nullptr);
    EXPECT_TRUE (after->autoLevelSettled());
    EXPECT_FLOAT_EQ (after->autoGainDb(), level);
    // The linear gain already equals the saved level in dB converted to gain, so the rebuilt slot
    // starts at it instead of ramping up.
    EXPECT_FLOAT_EQ (after->autoGainLinear(), juce::Decibels::decibelsToGain (level)); // no glide
}

TEST_F (AutoLevelAcrossPrepare, ANewFileIsMeasuredAfresh)
{
    VantoliProcessor p;
    p.prepareToPlay (48000.0, 256);
    setChain (p, chainOf ({ capture }));
    play (p);
    // A level is restored for slot 0 after it has settled. Loading a different file afterwards
    // must start a new measurement instead of using that level.
    p.engine.postRestore (0, 3.0f);
    play (p, 1);
    setChain (p, chainOf ({ files.capture ("other.nam", 48000.0, nullptr, 9).getFullPathName() }));
    play (p, 1);
    EXPECT_FALSE (p.engine.slot (0).state.load()->autoLevelSettled());
}

TEST_F (ChainLoading, SlimmableCaptureTakesTheQualityItWasGivenAndLaterMoves)
{
    // The quality is set before the chain exists, then changed again while the captures load.
    p.parameters.getParameter (slotQualityId (0))->setValueNotifyingHost (0.3f);
    p.timerCallback();
    setChain (p, chainOf ({ files.slimmableCapture ("slim.nam").getFullPathName(), files.slimmableCapture ("sizes.nam", true).getFullPathName() }));
    // Moved again while loading: the installed captures must still get it.
    p.parameters.getParameter (slotQualityId (0))->setValueNotifyingHost (0.6f);
    p.timerCallback();
    ASSERT_TRUE (waitForLoads (p));
    EXPECT_TRUE (statusOf (p, 0).slimmable);
    EXPECT_TRUE (statusOf (p, 1).slimmable);
    processOneBlock (p, 64, 0.1f);
    // The installed capture carries the latest value, 0.6, not the 0.3 set before loading.
    EXPECT_NEAR (p.engine.slot (0).state.load()->module().capture (0)->quality, 0.6, 1e-6);

    p.parameters.getParameter (slotQualityId (0))->setValueNotifyingHost (0.1f);
    p.timerCallback();
    processOneBlock (p, 64, 0.1f);
    EXPECT_NEAR (p.engine.slot (0).state.load()->module().capture (1)->quality, 0.1, 1e-6);
}

TEST_F (ChainLoading, ExceptionAfterTheModelLoadedIsReportedAsAFailedLoad)
{
    // A capture claiming half a hertz: the resampler refuses that rate when it is prepared.
    setChain (p, chainOf ({ files.capture ("odd-rate.nam", 0.5).getFullPathName() }));
    ASSERT_TRUE (waitForLoads (p));
    EXPECT_EQ (statusOf (p, 0).state, SlotStatus::failed);
    EXPECT_TRUE (statusOf (p, 0).message.startsWith ("odd-rate.nam: The resampler needs sample rates")) << statusOf (p, 0).message;
}

TEST_F (ChainLoading, GoingBackToThePlayingFileAfterAFailureShowsItReadyAgain)
{
    const auto good = files.capture ("good.nam", 48000.0, { { "name", "Good Amp" } }).getFullPathName();
    setChain (p, chainOf ({ good }));
    ASSERT_TRUE (waitForLoads (p));
    processOneBlock (p);
    setChain (p, chainOf ({ files.file ("missing.nam").getFullPathName() }));
    ASSERT_TRUE (waitForLoads (p));
    ASSERT_EQ (statusOf (p, 0).state, SlotStatus::failed);

    setChain (p, chainOf ({ good }));
    // The playing module already matches the path, so nothing is loaded. The status goes back to
    // ready with the metadata name and no message.
    EXPECT_TRUE (p.isChainSettled()); // still playing: nothing to load
    EXPECT_EQ (statusOf (p, 0).state, SlotStatus::ready);
    EXPECT_EQ (statusOf (p, 0).name, "Good Amp");
    EXPECT_TRUE (statusOf (p, 0).message.isEmpty());
}

TEST (SlotBuilding, ASecondCaptureThatCannotBeReadLeavesOneForBothChannelsAndSaysWhy)
{
    // Trained at another rate, each channel needs a capture in a resampler of its own.
    TestFolder files;
    const auto path = files.capture ("twin.nam", 44100.0).getFullPathName();
    int reads = 0;
    // The reader counts its calls and fails only the second one, which is the read of the second
    // channel's capture.
    const CaptureReader failingSecond = [&reads] (const juce::File& file, juce::String& error) -> std::unique_ptr<NamModel> {
        if (++reads == 2)
        {
            error = file.getFileName() + ": read failed";
            return nullptr;
        }
        return loadCapture (file, error);
    };

    juce::String error;
    const auto built = buildSlot (path, {}, 1.0, error, failingSecond);
    ASSERT_NE (built.module, nullptr) << error;
    EXPECT_EQ (reads, 2);
    // The slot falls back to one capture for both channels and is still ready. Its message says
    // why and includes the reader's error.
    EXPECT_EQ (built.module->processChannels(), 1);
    EXPECT_EQ (built.module->capture (1), nullptr);
    EXPECT_EQ (built.status.state, SlotStatus::ready);
    EXPECT_EQ (built.status.message, "Both channels play through one capture; a second could not be loaded: twin.nam: read failed");

    // With the default reader both captures load and the message stays empty.
    const auto both = buildSlot (path, {}, 1.0, error);
    ASSERT_NE (both.module, nullptr) << error;
    EXPECT_NE (both.module->capture (1), nullptr);
    EXPECT_EQ (both.status.message, "");
}
