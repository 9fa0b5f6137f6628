/*
 * Tests saving and restoring the processor's state. getStateInformation writes a binary-XML blob
 * with a VANTOLI root that carries chainJson, an autoGainDb list and one child per parameter;
 * setStateInformation reads it back through PluginState::read, which returns an empty optional for
 * anything it refuses. A refused blob must leave the parameters, the chain text and the published
 * slot levels as they were. The text checks xmlNestsWithin, xmlHasOnlyALeadingDeclaration and
 * readsAsNumberSafely are tested on their own and through read, together with files from a fuzzing
 * corpus. Blobs are built either by JUCE's copyXmlToBinary from parsed XML or by hand around
 * arbitrary text.
 */
#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "PluginState.h"
#include "TextChecks.h"

using namespace vantoli;

namespace
{
juce::MemoryBlock save (VantoliProcessor& p)
{
    juce::MemoryBlock block;
    // Returns the blob a host would store for this processor.
    p.getStateInformation (block);
    return block;
}

// Every parameter's real value, as the engine reads it.
std::vector<float> realValues (VantoliProcessor& p)
{
    std::vector<float> v;
    for (auto* param : p.getParameters())
        v.push_back (p.parameters.getRawParameterValue (dynamic_cast<juce::AudioProcessorParameterWithID*> (param)->paramID)->load());
    return v;
}

juce::MemoryBlock binaryXml (const juce::String& xmlText)
{
    juce::MemoryBlock block;
    // The text must parse, because the result is dereferenced; the callers pass well-formed XML.
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xmlText), block);
    return block;
}

// A blob in the binary XML form around any text, well formed or not.
juce::MemoryBlock binaryXmlText (const std::string& text)
{
    // The header is a four-byte magic and a four-byte length, then the text and a trailing zero.
    // Because nothing is parsed here, broken or hostile text reaches PluginState::read unchanged.
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) text.size() + 1);
    out.write (text.data(), text.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

std::string repeated (const std::string& part, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += part;
    return text;
}

// The chain text has escapes, a nested array, a null slot and an unknown key, so the round trip
// must keep it as raw text, exactly.
const juce::String chainText = "{\"slots\":[{\"path\":\"/tmp/a b/\\u00e9.nam\",\"name\":\"Amp \\\"A\\\"\",\"x\":[1,2]},null],\"extra\":true}";
} // namespace

TEST (PluginState, RoundTripKeepsEveryParameterTheChainTextAndSettledLevels)
{
    VantoliProcessor source;
    // A fixed seed gives the same random parameter values on every run.
    juce::Random random (42);
    for (auto* param : source.getParameters())
        param->setValueNotifyingHost (random.nextFloat());
    source.setChainJson (chainText);
    // Saved levels are set for slot 0 at -3.14159 dB and slot 5 at 2 dB. The other slots have
    // none.
    source.engine.postRestore (0, -3.14159f);
    source.engine.postRestore (5, 2.0f);

    const auto blob = save (source);
    VantoliProcessor target;
    target.setStateInformation (blob.getData(), (int) blob.getSize());

    const auto expected = realValues (source);
    const auto actual = realValues (target);
    ASSERT_EQ (actual.size(), 82u);
    // The comparison is in real units with a small tolerance, and a failure is named by the
    // parameter.
    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR (actual[i], expected[i], 1e-4f) << source.getParameters()[(int) i]->getName (100);

    EXPECT_EQ (target.getChainJson(), chainText);
    // Slot 0's capture is loading, so its level waits for it; slot 5 has none to wait for.
    const auto again = save (target);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (again.getData(), (int) again.getSize());
    // Saved again from the target: -3.14159 comes out as -3.1416 at four decimals and slot 5 as
    // 2.0000, while slots without a level leave empty fields between the commas.
    EXPECT_EQ (xml->getStringAttribute ("autoGainDb"), "-3.1416,,,,,2.0000,,");
    // Slot 5 has no capture to wait for, so its restored level is published as settled at once and
    // flagged as a restore command.
    EXPECT_TRUE (target.engine.slot (5).publishedSettled.load());
    EXPECT_FLOAT_EQ (target.engine.slot (5).publishedAutoGainDb.load(), 2.0f);
    // Slot 1 had an empty field, so nothing is settled there.
    EXPECT_FALSE (target.engine.slot (1).publishedSettled.load());
    EXPECT_TRUE (target.engine.slot (5).commandRestore.load());
}

TEST (PluginState, BlobIsBinaryXmlWithVantoliRootAndLevelsToFourDecimals)
{
    VantoliProcessor p;
    p.engine.postRestore (2, -3.25f);
    const auto blob = save (p);
    // Nine bytes is the least a blob can hold: eight header bytes and the trailing zero.
    ASSERT_GE (blob.getSize(), 9u);
    const auto* bytes = static_cast<const char*> (blob.getData());
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), 0x21324356u);
    // The length field counts only the text, without the eight header bytes or the trailing zero.
    EXPECT_EQ ((size_t) juce::ByteOrder::littleEndianInt (bytes + 4), blob.getSize() - 9);
    EXPECT_EQ (bytes[blob.getSize() - 1], 0);

    // Parsing starts at byte 8, where the text begins, and relies on the trailing zero to end it.
    const auto xml = juce::parseXML (juce::String::fromUTF8 (bytes + 8));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "VANTOLI");
    // Slot 2's level at four decimals among eight fields: seven commas, one field per slot.
    EXPECT_EQ (xml->getStringAttribute ("autoGainDb"), ",,-3.2500,,,,,");
    // One child element per parameter.
    EXPECT_EQ (xml->getNumChildElements(), 82);
}

TEST (PluginState, LevelsTextHasSevenCommasWhenNothingIsSettled)
{
    std::array<PluginState::SlotLevel, numSlots> levels {};
    // Default levels are unsettled, so every field is empty and only the separators remain.
    EXPECT_EQ (PluginState::levelsText (levels), ",,,,,,,");
    // Only a settled level is written, so the last slot fills the last field alone.
    levels[7] = { true, 2.0f };
    EXPECT_EQ (PluginState::levelsText (levels), ",,,,,,,2.0000");
}

TEST (PluginState, LevelFieldsRestoreWhatIsPresent)
{
    struct Case
    {
        const char* text;
        std::vector<std::optional<float>> expected;
    };
    // An empty text gives no fields. An empty field gives nullopt, spaces around a number are
    // allowed, and text that is not a number reads as 0. Fields past the eighth are dropped, and a
    // missing trailing field does not appear in the result.
    const Case cases[] = {
        { "", {} },
        { "1.5", { 1.5f } },
        { ",,2", { std::nullopt, std::nullopt, 2.0f } },
        { " -3.5 , abc ,", { -3.5f, 0.0f, std::nullopt } },
        { "1,2,3,4,5,6,7,8,9,10", { 1.f, 2.f, 3.f, 4.f, 5.f, 6.f, 7.f, 8.f } },
        { "\"1,2\",3", { 0.0f, 3.0f } }, // quoted text is one field, and not a number
        { "1e12345678901,2e-5", { 0.0f, 2e-5f } }, // an exponent JUCE's reader would overflow on
    };
    for (const auto& c : cases)
        EXPECT_EQ (PluginState::parseLevels (c.text), c.expected) << c.text;
}

TEST (PluginState, ForeignTruncatedOrCorruptBlobsChangeNothing)
{
    VantoliProcessor p;
    p.setChainJson (chainText);
    // The output parameter is moved off its default so that a restore to defaults would show.
    p.parameters.getParameter ("output")->setValueNotifyingHost (0.75f);
    p.engine.postRestore (1, 4.0f);
    const auto good = save (p);
    const auto before = realValues (p);

    // Each blob is one kind of bad input a host might hand over: nothing at all, a header alone,
    // half a blob, a changed magic, a zeroed length, another root, text that is not XML, and
    // random bytes.
    std::vector<std::pair<std::string, juce::MemoryBlock>> blobs;
    blobs.emplace_back ("empty", juce::MemoryBlock());
    blobs.emplace_back ("eight bytes", juce::MemoryBlock (good.getData(), 8));
    blobs.emplace_back ("truncated", juce::MemoryBlock (good.getData(), good.getSize() / 2));
    auto wrongMagic = good;
    // XOR with 0x5a changes the first byte of the magic and nothing else.
    static_cast<char*> (wrongMagic.getData())[0] ^= 0x5a;
    blobs.emplace_back ("wrong magic", wrongMagic);
    auto zeroLength = good;
    // Zeroing bytes 4 to 7 makes the length field zero while the text stays intact.
    std::memset (static_cast<char*> (zeroLength.getData()) + 4, 0, 4);
    blobs.emplace_back ("zero length", zeroLength);
    // This is well-formed XML under another root, so its autoGainDb of 9 must not reach slot 1.
    blobs.emplace_back ("foreign root", binaryXml ("<OTHER chainJson=\"\" autoGainDb=\"9\"/>"));
    blobs.emplace_back ("not xml", binaryXml ("<VANTOLI/>"));
    // Byte 9 is the text's second character, right after '<', and a control byte there breaks the
    // tag name.
    static_cast<char*> (blobs.back().second.getData())[9] = '\x01';
    juce::MemoryBlock noise (300);
    // The noise is seeded, so it is the same on every run, and at 300 bytes it is longer than a
    // header.
    juce::Random (3).fillBitsRandomly (noise.getData(), noise.getSize());
    blobs.emplace_back ("noise", noise);

    for (auto& [name, blob] : blobs)
    {
        p.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (p.getChainJson(), chainText) << name;
        EXPECT_EQ (realValues (p), before) << name;
        // Slot 1 keeps the 4 dB it was given before the save.
        EXPECT_FLOAT_EQ (p.engine.slot (1).publishedAutoGainDb.load(), 4.0f) << name;
    }
    // A null pointer with a nonzero size must change nothing either.
    p.setStateInformation (nullptr, 100);
    EXPECT_EQ (p.getChainJson(), chainText);
}

TEST (PluginState, LengthFieldLargerThanTheDataUsesWhatIsThere)
{
    VantoliProcessor source;
    source.setChainJson ("{\"slots\":[]}");
    auto blob = save (source);
    // Sets the low three bytes of the little-endian length field to 0x7f, so the length claims far
    // more than the blob holds. The restore must still use the bytes actually present.
    std::memset (static_cast<char*> (blob.getData()) + 4, 0x7f, 3);

    VantoliProcessor target;
    target.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (target.getChainJson(), "{\"slots\":[]}");
}

TEST (PluginState, StateWithoutChainTextEmptiesTheChain)
{
    VantoliProcessor p;
    p.setChainJson (chainText);
    // A VANTOLI root with no chainJson attribute is still restored: the output parameter becomes
    // -6 and the chain text becomes empty.
    const auto blob = binaryXml ("<VANTOLI><PARAM id=\"output\" value=\"-6\"/></VANTOLI>");
    p.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_TRUE (p.getChainJson().isEmpty());
    EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue ("output")->load(), -6.0f);
}

TEST (PluginState, XmlNestingIsCheckedWithoutReadingTheText)
{
    struct Case
    {
        std::string text;
        bool within;
    };
    // With a limit of 2, only elements left open count as a level, so a self-closing element adds
    // none. Comments, CDATA, a DOCTYPE and quoted attribute values are skipped. A slash inside a
    // quoted value does not close a tag, tags opened but never closed still count, and stray
    // closing tags at the start give no credit for later depth.
    const Case cases[] = {
        { "<a><b/></a>", true },
        { "<a><b><c/></b></a>", true },
        { "<a><b><c></c></b></a>", false },
        { "<a><b></b><b></b><b x='1' /></a>", true },
        { "<?xml version=\"1.0\"?><a><b></b></a>", true },
        { "<a><!-- <b><c><d> --></a>", true },
        { "<a><![CDATA[<b><c><d>]]></a>", true },
        { "<!DOCTYPE a [<!ELEMENT a ANY><!ELEMENT b ANY>]><a><b></b></a>", true },
        { "<a x=\"<b><c>\" y='/>'><b></b></a>", true },
        { "<a x=\"/\"><b x='/'><c x=\"/\"></c></b></a>", false },
        { "<a <b <c", false },
        { "</a></a></a><a><b></b></a>", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (xmlNestsWithin (c.text, 2), c.within) << c.text;
}

TEST (PluginState, DeeplyNestedStatesAreRefused)
{
    // The root is one level; the parameter tree's children another.
    const auto withDepth = [] (int depth) {
        // VANTOLI counts as one level and each P as another, so depth - 1 P pairs give a depth of
        // exactly depth.
        return "<VANTOLI chainJson=\"{}\">" + repeated ("<P>", depth - 1) + repeated ("</P>", depth - 1) + "</VANTOLI>";
    };
    struct Case
    {
        const char* name;
        std::string text;
        bool restored;
    };
    // 400000 / 7 gives 57142 pairs of the 7-byte "<P></P>", and 400000 / 3 gives 133333 open tags
    // that are never closed. Both come to about 400 KB of text.
    const Case cases[] = {
        { "at the limit", withDepth (maxTextNesting), true },
        { "one past", withDepth (maxTextNesting + 1), false },
        { "400 KB of elements", withDepth (400000 / 7), false },
        { "400 KB of open tags", "<VANTOLI>" + repeated ("<P>", 400000 / 3), false },
    };
    for (const auto& c : cases)
    {
        const auto blob = binaryXmlText (c.text);
        EXPECT_EQ (PluginState::read (blob.getData(), (int) blob.getSize()).has_value(), c.restored) << c.name;
    }

    VantoliProcessor p;
    p.setChainJson (chainText);
    const auto before = realValues (p);
    // A state 100000 levels deep, handed straight to the processor, must leave the chain text and
    // the parameters alone.
    const auto deep = binaryXmlText (withDepth (100000));
    p.setStateInformation (deep.getData(), (int) deep.getSize());
    EXPECT_EQ (p.getChainJson(), chainText);
    EXPECT_EQ (realValues (p), before);
}

TEST (PluginState, TextThatIsNotUtf8IsRefused)
{
    // JUCE's XML reader and tokeniser step past the end of broken UTF-8.
    // Its decoder also turns overlong forms into characters the nesting check cannot see
    // (0xC0 0xBC is a '<').
    std::string overlongTags;
    for (int i = 0; i < 100; ++i)
        overlongTags += "\xc0\xbcP\xc0\xbe";
    // Broken or overlong UTF-8 is placed after the root, inside an attribute, between tags and
    // inside the chain text, and each must make read refuse.
    for (const std::string& text : { std::string ("<VANTOLI chainJson=\"\" autoGainDb=\"\"/>\xd0\xd0\xd0"),
                                    std::string ("<VANTOLI chainJson=\"\" autoGainDb=\",,,,,,\xac\"/>"),
                                    "<VANTOLI chainJson=\"\">" + overlongTags + "</VANTOLI>",
                                    std::string ("<VANTOLI chainJson=\"\xe0\x80\xa2\"/>") })
    {
        SCOPED_TRACE (text);
        const auto blob = binaryXmlText (text);
        EXPECT_FALSE (PluginState::read (blob.getData(), (int) blob.getSize()).has_value());
    }

    // Valid multi-byte UTF-8 inside entity-escaped chain text must still restore, with the
    // entities turned back into quotes.
    const auto accented = binaryXmlText ("<VANTOLI chainJson=\"{&quot;name&quot;:&quot;\xc3\xa9\xf0\x9f\x8e\xb8&quot;}\"/>");
    const auto restored = PluginState::read (accented.getData(), (int) accented.getSize());
    ASSERT_TRUE (restored.has_value());
    EXPECT_EQ (restored->chainJson, juce::String::fromUTF8 ("{\"name\":\"\xc3\xa9\xf0\x9f\x8e\xb8\"}"));
}

TEST (PluginState, NumberTextsAreCheckedForWhatJuceReadsSafely)
{
    struct Case
    {
        std::string text;
        bool safe;
    };
    // Exponents up to 999999999 pass and 1000000000 does not. Leading zeros in an exponent do not
    // count against it, any 11-digit exponent fails, and a run of 64 digits passes while 65 fails.
    const Case cases[] = {
        { "", true },
        { "-24.0", true },
        { "1.7976931348623157e308", true },
        { "1e999999999", true },
        { "1e-" + std::string (50, '0') + "1", true },
        { "1e1000000000", false },
        { "1E+12345678901", false },
        { "5e-99999999999", false },
        { "abc e1234567890", false },
        { std::string (64, '1'), true },
        { std::string (65, '1'), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (readsAsNumberSafely (c.text), c.safe) << c.text;
}

TEST (PluginState, DocumentTypesAreRefused)
{
    // JUCE's reader expands a declared entity by recursion, without end when it names itself.
    VantoliProcessor p;
    p.setChainJson (chainText);
    const auto before = realValues (p);
    // The first text declares an entity that names itself. The second declares no entity and is in
    // lower case, yet it is refused too.
    for (const char* text : { "<!DOCTYPE VANTOLI [<!ENTITY a \"x&a;\">]><VANTOLI chainJson=\"&a;\"/>",
                              "<!doctype VANTOLI><VANTOLI chainJson=\"\"><PARAM id=\"output\" value=\"-6\"/></VANTOLI>" })
    {
        SCOPED_TRACE (text);
        const auto blob = binaryXmlText (text);
        EXPECT_FALSE (PluginState::read (blob.getData(), (int) blob.getSize()).has_value());
        p.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (p.getChainJson(), chainText);
        EXPECT_EQ (realValues (p), before);
    }
}

TEST (PluginState, ProcessingInstructionsBeyondTheDeclarationAreRefused)
{
    struct Case
    {
        std::string text;
        bool accepted;
    };
    const Case cases[] = {
        { "<VANTOLI/>", true },
        { "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<VANTOLI/>", true },
        { "  \n<?xml version=\"1.0\"?><VANTOLI/>", true },
        { "<VANTOLI chainJson=\"a?b\"/>", true },
        { "<?xml version=\"1.0\"", false },
        { "<?xml version=\"1.0\"?><?other?><VANTOLI/>", false },
        // JUCE's reader would never finish this one: the instruction is followed by text.
        { "<?xml version=\"1.0\"?><VANTOLI><?x?>b</VANTOLI>", false },
        { "<VANTOLI><PARAM id=\"output\" value=\"0\"/><?x?> \x1cV</VANTOLI>", false },
    };
    VantoliProcessor p;
    p.setChainJson (chainText);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (xmlHasOnlyALeadingDeclaration (c.text), c.accepted);
        // Only refused texts go through read and then the processor, and both must leave the chain
        // text alone.
        if (! c.accepted)
        {
            const auto blob = binaryXmlText (c.text);
            EXPECT_FALSE (PluginState::read (blob.getData(), (int) blob.getSize()).has_value());
            p.setStateInformation (blob.getData(), (int) blob.getSize());
            EXPECT_EQ (p.getChainJson(), chainText);
        }
    }
}

TEST (PluginState, StatesTheFuzzerFoundAreRefusedAndTheSeedsRestore)
{
    const juce::File corpus (VANTOLI_STATE_CORPUS_DIR);
    struct Case
    {
        const char* file;
        bool restored;
    };
    // The first three files are seeds that must restore, and the rest are inputs that must be
    // refused.
    const Case cases[] = {
        { "defaults.state", true },
        { "full.state", true },
        { "amp_cab.state", true },
        // Broken UTF-8 that JUCE's XML reader stepped past the end of the text on: it counts
        // characters by decoding them and skips them by their lead bytes, and the two differ.
        { "xml-read-past-end.state", false },
        { "levels-negative-size.state", false },
        // The same, inside a processing instruction: the reader ran on through the heap
        // for more than a minute.
        { "slow-state.state", false },
        { "self-referencing-entity.state", false },
        // A processing instruction followed by text inside an element: JUCE's reader
        // went back and forth over it for ever.
        { "endless-instruction.state", false },
    };
    for (const auto& c : cases)
    {
        juce::MemoryBlock blob;
        // A missing corpus file stops the test instead of letting the case pass unread.
        ASSERT_TRUE (corpus.getChildFile (c.file).loadFileAsData (blob)) << c.file;
        EXPECT_EQ (PluginState::read (blob.getData(), (int) blob.getSize()).has_value(), c.restored) << c.file;
    }

    // Every input kept in the corpus, through a processor as a host hands it over.
    VantoliProcessor p;
    // Every .state file in the directory is fed in, including any not named above. Whenever read
    // refuses one, the chain text must survive.
    for (const auto& file : corpus.findChildFiles (juce::File::findFiles, false, "*.state"))
    {
        SCOPED_TRACE (file.getFileName());
        juce::MemoryBlock blob;
        ASSERT_TRUE (file.loadFileAsData (blob));
        // Resetting to "{}" before each file makes sure a change seen is caused by that file and
        // not by the one before it.
        p.setChainJson ("{}");
        p.setStateInformation (blob.getData(), (int) blob.getSize());
        if (! PluginState::read (blob.getData(), (int) blob.getSize()).has_value())
        {
            EXPECT_EQ (p.getChainJson(), "{}");
        }
    }
}
