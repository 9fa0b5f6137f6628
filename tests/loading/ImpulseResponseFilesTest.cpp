// Impulse-response files whose headers claim what no impulse response has: refused with a
// message before any sample is read, quickly and without large allocations.
#include <gtest/gtest.h>

#include "SlotBuilder.h"
#include "TestFiles.h"

using namespace vantoli;

namespace
{
// A 16-bit PCM WAV whose header says what the test wants, whatever the data holds.
juce::File craftedWav (const juce::File& file, int channels, juce::uint32 rate, juce::uint32 claimedDataBytes, int actualDataBytes)
{
    juce::MemoryOutputStream out;
    const int blockAlign = juce::jmax (1, channels) * 2;
    out.write ("RIFF", 4);
    out.writeInt (36 + actualDataBytes);
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1); // PCM
    out.writeShort ((short) channels);
    out.writeInt ((int) rate);
    out.writeInt ((int) (rate * (juce::uint32) blockAlign));
    out.writeShort ((short) blockAlign);
    out.writeShort (16);
    out.write ("data", 4);
    out.writeInt ((int) claimedDataBytes);
    for (int i = 0; i < actualDataBytes; ++i)
        out.writeByte (i == 0 ? 0x7f : 0);
    file.replaceWithData (out.getData(), out.getDataSize());
    return file;
}
} // namespace

TEST (ImpulseResponseFiles, HeadersNoImpulseResponseHasAreRefusedWithTheirReason)
{
    test::TestFolder files;
    struct Case
    {
        const char* name;
        int channels;
        juce::uint32 rate;
        const char* message; // what the error says after the file's name
    };
    const Case cases[] = {
        { "one-hertz.wav", 1, 1, "its sample rate of 1 Hz is outside the 8000 to 384000 Hz an impulse response may have." },
        { "zero-hertz.wav", 1, 0, "" }, // JUCE's reader may refuse it first: either way, refused
        { "a-megahertz.wav", 2, 1000000u, "its sample rate of 1000000 Hz is outside the 8000 to 384000 Hz an impulse response may have." },
        { "four-gigahertz.wav", 2, 4000000000u, "" },
        { "just-below.wav", 1, 7999, "its sample rate of 7999 Hz is outside the 8000 to 384000 Hz an impulse response may have." },
        { "just-above.wav", 1, 384001, "its sample rate of 384001 Hz is outside the 8000 to 384000 Hz an impulse response may have." },
        { "many-channels.wav", 100, 48000, "100 channels are more than the 64 an impulse response may have." },
        { "no-channels.wav", 0, 48000, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = craftedWav (files.file (c.name), c.channels, c.rate, 2000, 2000);
        juce::String error;
        EXPECT_EQ (buildModule (file.getFullPathName(), {}, error), nullptr);
        EXPECT_TRUE (error.startsWith (juce::String (c.name) + ": ")) << error;
        if (*c.message != 0)
        {
            EXPECT_EQ (error.fromFirstOccurrenceOf (": ", false, false), c.message);
        }
    }

    // The edges of the range load.
    for (const juce::uint32 rate : { 8000u, 384000u })
    {
        juce::String error;
        EXPECT_NE (buildModule (craftedWav (files.file ("edge.wav"), 1, rate, 2000, 2000).getFullPathName(), {}, error), nullptr)
            << rate << ": " << error;
    }
}

TEST (ImpulseResponseFiles, ALengthClaimBeyondTheFileIsReadAsTheLongestImpulseResponseAtMost)
{
    test::TestFolder files;
    // 4 GB of samples claimed, 2000 bytes there.
    const auto file = craftedWav (files.file ("claims-4gb.wav"), 1, 48000, 0xfffffff0u, 2000);
    juce::String error;
    const auto state = buildModule (file.getFullPathName(), {}, error);
    ASSERT_NE (state, nullptr) << error;
    EXPECT_LE (state->impulseResponseSamples(), (int) (maxImpulseResponseSeconds * 48000.0));
}

TEST (ImpulseResponseFiles, TheLongestImpulseResponseIsTwentySecondsWhateverTheFilesRate)
{
    test::TestFolder files;
    struct Case
    {
        double fileRate, seconds;
        bool truncated;
        int samplesAt48k;
    };
    const Case cases[] = {
        { 48000.0, 30.0, true, 960000 },
        { 96000.0, 30.0, true, 960000 }, // twenty seconds of the file, not twenty seconds of samples
        { 24000.0, 30.0, true, 960000 },
        { 96000.0, 10.0, false, 480000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fileRate);
        const auto file = files.impulseResponse ("room-" + juce::String (c.fileRate) + "-" + juce::String (c.seconds) + ".wav",
                                                 c.fileRate, c.seconds);
        juce::String error;
        const auto state = buildModule (file.getFullPathName(), {}, error);
        ASSERT_NE (state, nullptr) << error;
        EXPECT_EQ (state->truncated(), c.truncated);
        EXPECT_EQ (state->impulseResponseSamples(), c.samplesAt48k);
    }
}

TEST (ImpulseResponseFiles, FilesTheFuzzerFoundAreRefused)
{
    const juce::File corpus (VANTOLI_IR_CORPUS_DIR);
    test::TestFolder files;
    struct Case
    {
        const char* input;
        const char* message;
    };
    const Case cases[] = {
        // An AIFF header claiming samples of -24560 bits: JUCE's reader divides its buffer by
        // the frame size it takes from that, and read a negative count of frames, for ever.
        // (A chunk of it that runs past the end is now found first.)
        { "aiff-negative-sample-size", "a chunk claims 676681682 bytes, more than the file holds." },
        // An AIFF whose INST chunk claims 4 GB, which JUCE's reader allocated before reading.
        { "aiff-inst-chunk-of-4-gb", "its INST chunk claims 4202301883 bytes, more than the file holds." },
        // A mono AIFF of 4-bit samples: JUCE's reader counts its frames as 0 bytes and
        // divided by that.
        { "aiff-four-bit-mono", "samples of 4 bits are outside the 8 to 64 an impulse response may have." },
        // A WAV claiming 65 534 channels, which JUCE's reader names past its own enum.
        { "wav-channels-beyond-the-enum", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.input);
        juce::MemoryBlock bytes;
        ASSERT_TRUE (corpus.getChildFile (c.input).loadFileAsData (bytes));
        // The first byte chose the format: 0 WAV, 1 AIFF, 2 FLAC.
        static const char* const names[] = { "ir.wav", "ir.aiff", "ir.flac" };
        const auto file = files.file (names[static_cast<const juce::uint8*> (bytes.getData())[0] % 3]);
        ASSERT_TRUE (file.replaceWithData (static_cast<const char*> (bytes.getData()) + 1, bytes.getSize() - 1));
        juce::String error;
        EXPECT_FALSE (readImpulseResponseFacts (file, error).has_value());
        if (*c.message != 0)
        {
            EXPECT_EQ (error.fromFirstOccurrenceOf (": ", false, false), c.message);
        }
        EXPECT_TRUE (error.isNotEmpty());
    }
}

TEST (ImpulseResponseFiles, ChunksMustFitInTheFileButTheSamplesMayRunPastItsEnd)
{
    test::TestFolder files;
    const auto wav = files.impulseResponse ("room.wav", 48000.0, 0.01);
    juce::MemoryBlock bytes;
    ASSERT_TRUE (wav.loadFileAsData (bytes));

    const auto withChunk = [&] (const char* name, const char* id, juce::uint32 claimed, int actual) {
        juce::MemoryOutputStream out;
        out << bytes;
        out.write (id, 4);
        out.writeInt ((int) claimed);
        for (int i = 0; i < actual; ++i)
            out.writeByte (0);
        const auto file = files.file (name);
        file.replaceWithData (out.getData(), out.getDataSize());
        return file;
    };
    struct Case
    {
        const char* name;
        const char* id;
        juce::uint32 claimed;
        int actual;
        bool accepted;
    };
    const Case cases[] = {
        { "list-after-data.wav", "LIST", 4, 4, true },
        { "odd-chunk.wav", "junk", 3, 4, true }, // padded to an even length
        { "smpl-of-4-gb.wav", "smpl", 0xfffffff0u, 60, false },
        { "cue-one-byte-short.wav", "cue ", 61, 60, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::String error;
        EXPECT_EQ (readImpulseResponseFacts (withChunk (c.name, c.id, c.claimed, c.actual), error).has_value(), c.accepted) << error;
        if (! c.accepted)
        {
            EXPECT_TRUE (error.contains ("chunk claims")) << error;
        }
    }
}
