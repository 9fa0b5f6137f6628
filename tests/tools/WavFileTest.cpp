// The tools' shared WAV reader and writer, on real files.
#include <gtest/gtest.h>

#include "wav_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <tuple>

namespace
{
namespace fs = std::filesystem;
namespace wav = vantoli::wav;
using wav::SampleFormat;
using Kind = wav::Error::Kind;

// A fresh folder, removed with the object.
class Folder
{
public:
    // Names the folder from the process id and a process-wide counter, so parallel test processes
    // and several Folders in one process do not share a directory.
    Folder()
    {
        static std::atomic<int> counter { 0 };
        dir = fs::temp_directory_path() / ("vantoli-wav-test-" + std::to_string (::getpid()) + "-" + std::to_string (counter++));
        fs::create_directories (dir);
    }
    // Uses the error_code overload so a failed cleanup cannot throw from the destructor.
    ~Folder()
    {
        std::error_code ignored;
        fs::remove_all (dir, ignored);
    }
    // Only forms a path; nothing is created until a test writes there.
    fs::path operator/ (const std::string& name) const { return dir / name; }

    // The temporary stream is flushed and closed at the end of its statement, so the file is
    // complete before the path reaches a reader. An existing file of that name is overwritten,
    // which lets cases reuse one name.
    fs::path put (const std::string& name, const std::string& bytes) const
    {
        std::ofstream (dir / name, std::ios::binary) << bytes;
        return dir / name;
    }

private:
    fs::path dir;
};

// Returns the whole file as raw bytes. The extra parentheses keep the declaration from being
// parsed as a function.
std::string readFile (const fs::path& path)
{
    std::ifstream in (path, std::ios::binary);
    return std::string ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
}

// Little-endian fields and chunks, built by hand.
std::string le (std::uint64_t v, int bytes)
{
    // Writes the least significant byte first and truncates v to the requested width. For example,
    // le (0x1234, 2) gives 0x34 then 0x12, and le (0xFFFFFFFF, 4) gives four 0xFF bytes.
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out.push_back ((char) (v >> (8 * i)));
    return out;
}

std::string chunk (const std::string& id, const std::string& body)
{
    // The size field records the body's length without the zero pad byte that follows an odd body.
    // So chunk ("LIST", "abc") is 8 header bytes, 3 body bytes and one zero.
    return id + le (body.size(), 4) + body + (body.size() % 2 != 0 ? std::string (1, '\0') : "");
}

std::string riff (const std::string& chunks)
{
    // The RIFF size counts WAVE and all chunks, that is, everything after the size field itself.
    return "RIFF" + le (4 + chunks.size(), 4) + "WAVE" + chunks;
}

std::string fmtBody (std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits)
{
    // Builds a plain 16-byte fmt body with block align channels × bits / 8 and byte rate rate ×
    // align. For 2 channels of 32 bits at 44100 Hz that is an align of 8 and a byte rate of
    // 352800.
    const std::uint32_t align = channels * bits / 8u;
    return le (tag, 2) + le (channels, 2) + le (rate, 4) + le (rate * align, 4) + le (align, 2) + le (bits, 2);
}

// These are the two 12-byte tails that extensibleBody places after the format code. The reader
// accepts either one with codes 1 and 3. It refuses different tail bytes, and standardTail with
// code 6, as unsupported.
const unsigned char standardTail[12] = { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
const unsigned char ambisonicTail[12] = { 0x21, 0x07, 0xd3, 0x11, 0x86, 0x44, 0xc8, 0xc1, 0xca, 0x00, 0x00, 0x00 };

std::string extensibleBody (std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, std::uint32_t code,
                            const unsigned char* tail)
{
    // Builds the plain 16 bytes under tag 0xFFFE, then an extension size of 22. That covers valid
    // bits (2), a zero channel mask (4), the code (4) and the tail (12), for 40 bytes in all.
    return fmtBody (0xFFFE, channels, rate, bits) + le (22, 2) + le (bits, 2) + le (0, 4) + le (code, 4)
           + std::string ((const char*) tail, 12);
}

std::uint32_t bitsOf (float v)
{
    // Round-trip checks compare bit patterns so that -0.0 stays distinct from 0.0 and a NaN equals
    // itself, which float comparison would not allow.
    std::uint32_t b = 0;
    std::memcpy (&b, &v, 4);
    return b;
}

// Samples every format holds exactly: its extremes, zero and a spread of values in between.
std::vector<float> exactSamples (SampleFormat format, std::size_t count)
{
    std::vector<float> out (count);
    // A fixed seed makes every call with the same format and count return the same values.
    std::uint32_t seed = 12345u;
    const int bits = wav::bits_per_sample (format);
    for (std::size_t i = 0; i < count; ++i)
    {
        // A 32-bit linear congruential step; unsigned arithmetic wraps modulo 2^32.
        seed = seed * 1664525u + 1013904223u;
        // Float cases start with values only a float format can hold: negative zero, a denormal,
        // both infinities, a NaN, a large value, and -1.5 outside [-1, 1]. Later values take the
        // top 24 seed bits as a multiple of 2^-20 minus 8, which lies in [-8, 8).
        if (format == SampleFormat::float32)
        {
            const float unusual[] = { -0.0f, 1.0e-40f, INFINITY, -INFINITY, std::nanf (""), 3.0e38f, -1.5f };
            out[i] = i < std::size (unusual) ? unusual[i] : (float) (int) (seed >> 8) / 1048576.0f - 8.0f;
            continue;
        }
        // At most 24 significant bits, so a float holds the value exactly.
        const int usable = std::min (bits, 24);
        // k takes the seed's top usable bits, centred on zero, so k × step lies in [-1, 1 - step].
        // For pcm16, step is 2^-15 and k runs from -32768 to 32767.
        const auto step = std::ldexp (1.0, -(usable - 1));
        const auto k = (std::int64_t) (seed >> (32 - usable)) - (std::int64_t { 1 } << (usable - 1));
        out[i] = (float) ((double) k * step);
        // The first three samples are pinned to -1, the largest positive code and 0. The largest
        // code, 1 - 2^-(bits-1), is skipped at 32 bits because 1 - 2^-31 rounds to 1.0 in a float.
        if (i == 0)
            out[i] = -1.0f;
        if (i == 1 && bits < 32)
            out[i] = (float) (1.0 - std::ldexp (1.0, -(bits - 1)));
        if (i == 2)
            out[i] = 0.0f;
    }
    return out;
}

// Each case writes a file and checks that it is exactly the header wav::header builds, plus the
// data and one pad byte for an odd length. It then checks what Reader reports and reads the
// samples back bit for bit. The cases vary format, channel count, odd lengths, fact and JUNK
// chunks, and zero frames.
TEST (WavFile, EveryFormatRoundTripsExactly)
{
    struct Case
    {
        const char* what;
        SampleFormat format;
        int channels;
        std::size_t frames;
        bool fact;
        std::uint32_t junk;
    };
    const Case cases[] = {
        { "8-bit mono, odd data length", SampleFormat::pcm8, 1, 257, false, 0 },
        { "16-bit stereo", SampleFormat::pcm16, 2, 300, false, 0 },
        { "24-bit mono, odd data length", SampleFormat::pcm24, 1, 5, false, 0 },
        { "24-bit three channels with fact", SampleFormat::pcm24, 3, 1000, true, 0 },
        { "32-bit stereo behind a JUNK chunk", SampleFormat::pcm32, 2, 100, false, 52 },
        { "float mono, more than one block", SampleFormat::float32, 1, 70000, false, 0 },
        { "float stereo with fact", SampleFormat::float32, 2, 9, true, 0 },
        { "float behind an odd JUNK chunk", SampleFormat::float32, 1, 3, false, 7 },
        { "float, no frames", SampleFormat::float32, 2, 0, false, 0 },
    };
    Folder folder;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        wav::Audio audio;
        audio.sample_rate = 44100.0;
        for (int ch = 0; ch < c.channels; ++ch)
        {
            // Channel ch drops the first ch values of a longer sequence, so the channels differ
            // while channel 0 keeps the pinned extremes at its start.
            auto samples = exactSamples (c.format, c.frames + (std::size_t) ch);
            audio.channels.emplace_back (samples.begin() + ch, samples.end());
        }
        wav::WriteOptions options;
        options.format = c.format;
        options.fact_chunk = c.fact;
        options.junk_bytes = c.junk;
        // Every case overwrites the same file.
        const auto path = folder / "round.wav";
        wav::write (path, audio, options);

        const std::string bytes = readFile (path);
        const auto head = wav::header ((std::uint16_t) c.channels, 44100, c.frames, options);
        // For 8-bit mono with 257 frames, dataSize is 257 and the file gains one pad byte. For
        // 24-bit mono with 5 frames, it is 15 plus one.
        const std::size_t dataSize = c.frames * (std::size_t) c.channels * (std::size_t) wav::bits_per_sample (c.format) / 8;
        EXPECT_EQ (bytes.size(), head.size() + dataSize + dataSize % 2);
        EXPECT_EQ (bytes.substr (0, head.size()), std::string (head.begin(), head.end()));

        wav::Reader reader (path);
        EXPECT_EQ (reader.info().format, c.format);
        EXPECT_EQ (reader.info().channels, c.channels);
        EXPECT_EQ (reader.info().sample_rate, 44100u);
        EXPECT_EQ (reader.info().frames, c.frames);

        const wav::Audio back = wav::read (path);
        EXPECT_EQ (back.sample_rate, 44100.0);
        ASSERT_EQ (back.channels.size(), audio.channels.size());
        for (std::size_t ch = 0; ch < back.channels.size(); ++ch)
        {
            ASSERT_EQ (back.channels[ch].size(), c.frames);
            for (std::size_t t = 0; t < c.frames; ++t)
                ASSERT_EQ (bitsOf (back.channels[ch][t]), bitsOf (audio.channels[ch][t]))
                    << "channel " << ch << " frame " << t << ": " << back.channels[ch][t] << " vs " << audio.channels[ch][t];
        }
    }
}

// Single samples are written through the pointer overload. Values past a format's range clamp to
// its extremes, values between codes round to the nearest one, NaN becomes 0 and infinities clamp.
// At 8 bits, 0.3/128 rounds down to 0 and 0.7/128 up to 1/128. At 24 bits, 2.6 codes rounds to 3
// in either sign. At 32 bits, 1e-12 is far below one code, 2^-31, and reads back as 0.
TEST (WavFile, IntegerFormatsRoundAndClampWhatTheyCannotHold)
{
    struct Case
    {
        SampleFormat format;
        float written;
        float readBack;
    };
    const Case cases[] = {
        { SampleFormat::pcm8, 1.0f, 127.0f / 128.0f },
        { SampleFormat::pcm8, -3.0f, -1.0f },
        { SampleFormat::pcm8, 0.3f / 128.0f, 0.0f },
        { SampleFormat::pcm8, 0.7f / 128.0f, 1.0f / 128.0f },
        { SampleFormat::pcm16, 1.5f, 32767.0f / 32768.0f },
        { SampleFormat::pcm16, -1.0f, -1.0f },
        { SampleFormat::pcm16, std::nanf (""), 0.0f },
        { SampleFormat::pcm16, INFINITY, 32767.0f / 32768.0f },
        { SampleFormat::pcm16, -INFINITY, -1.0f },
        { SampleFormat::pcm24, 2.6f / 8388608.0f, 3.0f / 8388608.0f },
        { SampleFormat::pcm24, -2.6f / 8388608.0f, -3.0f / 8388608.0f },
        { SampleFormat::pcm32, 1.0f, 1.0f }, // 2^31 - 1 read back rounds to 1 in a float
        { SampleFormat::pcm32, -1.0f, -1.0f },
        { SampleFormat::pcm32, 1.0e-12f, 0.0f },
    };
    Folder folder;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (wav::bits_per_sample (c.format)) + "-bit, written " + std::to_string (c.written));
        // A pointer to one float serves as a one-channel, one-frame buffer.
        const float* channel = &c.written;
        wav::WriteOptions options;
        options.format = c.format;
        wav::write (folder / "q.wav", &channel, 1, 1, 48000.0, options);
        const auto back = wav::read (folder / "q.wav");
        ASSERT_EQ (back.frames(), 1u);
        EXPECT_EQ (back.channels[0][0], c.readBack);
    }
}

// The layouts the tools write: vantoli-nam the plain 44-byte header, vantoli-demo-assets a fact
// chunk, vantoli-render a 52-byte JUNK chunk before fmt.
TEST (WavFile, HeadersAreLaidOutByteForByte)
{
    struct Case
    {
        const char* what;
        SampleFormat format;
        bool fact;
        std::uint32_t junk;
        std::uint16_t channels;
        std::uint32_t rate;
        std::uint64_t frames;
        std::string expected;
    };
    // These are fmt bodies for float, format 3. Stereo at 44100 Hz has an align of 8 and a byte
    // rate of 352800; mono at 48000 Hz has an align of 4 and a byte rate of 192000.
    const std::string floatStereo = le (3, 2) + le (2, 2) + le (44100, 4) + le (44100 * 8, 4) + le (8, 2) + le (32, 2);
    const std::string floatMono = le (3, 2) + le (1, 2) + le (48000, 4) + le (48000 * 4, 4) + le (4, 2) + le (32, 2);
    // In the plain case, the RIFF size of 36 is WAVE (4) plus the fmt chunk (8 + 16) plus the data
    // header (8). With fact, the 18-byte fmt and the 12-byte fact chunk give 50, and JUNK adds 8 +
    // 52 for 96. The 8-bit data of 3 bytes keeps 3 in its own size field, while the RIFF size also
    // counts the pad byte, giving 36 + 4.
    const Case cases[] = {
        { "plain float", SampleFormat::float32, false, 0, 2, 44100, 10,
          "RIFF" + le (36 + 80, 4) + "WAVE" + "fmt " + le (16, 4) + floatStereo + "data" + le (80, 4) },
        { "float with fact", SampleFormat::float32, true, 0, 1, 48000, 6144,
          "RIFF" + le (50 + 24576, 4) + "WAVE" + "fmt " + le (18, 4) + floatMono + le (0, 2) + "fact" + le (4, 4) + le (6144, 4)
              + "data" + le (24576, 4) },
        { "float behind JUNK", SampleFormat::float32, false, 52, 2, 44100, 10,
          "RIFF" + le (96 + 80, 4) + "WAVE" + "JUNK" + le (52, 4) + std::string (52, '\0') + "fmt " + le (16, 4) + floatStereo
              + "data" + le (80, 4) },
        { "8-bit, odd data padded", SampleFormat::pcm8, false, 0, 1, 8000, 3,
          "RIFF" + le (36 + 4, 4) + "WAVE" + "fmt " + le (16, 4) + le (1, 2) + le (1, 2) + le (8000, 4) + le (8000, 4) + le (1, 2)
              + le (8, 2) + "data" + le (3, 4) },
        { "24-bit stereo", SampleFormat::pcm24, false, 0, 2, 96000, 2,
          "RIFF" + le (36 + 12, 4) + "WAVE" + "fmt " + le (16, 4) + le (1, 2) + le (2, 2) + le (96000, 4) + le (96000 * 6, 4)
              + le (6, 2) + le (24, 2) + "data" + le (12, 4) },
    };
    for (const auto& c : cases)
    {
        wav::WriteOptions options;
        options.format = c.format;
        options.fact_chunk = c.fact;
        options.junk_bytes = c.junk;
        const auto head = wav::header (c.channels, c.rate, c.frames, options);
        EXPECT_EQ (std::string (head.begin(), head.end()), c.expected) << c.what;
    }
}

TEST (WavFile, PastFourGibibytesTheHeaderIsRf64AndReadsBack)
{
    // 36 header bytes plus 4 per frame: the last frame count a RIFF size field can hold.
    const std::uint64_t lastRiff = (0xFFFFFFFFull - 36) / 4;
    struct Case
    {
        std::uint64_t frames;
        bool rf64;
    };
    Folder folder;
    // lastRiff is 1073741814, giving a RIFF size of 36 + 4294967256 = 4294967292. One more frame
    // would need 4294967296, which is past 32 bits, so the header switches to RF64. The 3 × 2^32
    // case checks sizes far beyond any 32-bit field.
    for (const auto& c : { Case { lastRiff, false }, Case { lastRiff + 1, true }, Case { 3ull << 32, true } })
    {
        SCOPED_TRACE (c.frames);
        // With default options each frame here is 4 bytes, as data = 4 × frames assumes. Only the
        // header is built, not audio of that size.
        const auto head = wav::header (1, 48000, c.frames);
        const std::string bytes (head.begin(), head.end());
        const std::uint64_t data = 4 * c.frames;
        if (! c.rf64)
        {
            EXPECT_EQ (bytes.substr (0, 8), "RIFF" + le (36 + data, 4));
            continue;
        }
        // In RF64 the 32-bit RIFF and data sizes are 0xFFFFFFFF, and the real values move to a
        // 28-byte ds64 chunk right after WAVE. It holds the RIFF size, data size and frame count
        // as 8-byte fields, then a zero 4-byte field. The extra 36 in the RIFF size is that chunk
        // with its header.
        EXPECT_EQ (bytes.substr (0, 12), "RF64" + le (0xFFFFFFFF, 4) + "WAVE");
        EXPECT_EQ (bytes.substr (12, 36), "ds64" + le (28, 4) + le (36 + 36 + data, 8) + le (data, 8) + le (c.frames, 8) + le (0, 4));
        EXPECT_EQ (bytes.substr (bytes.size() - 8), "data" + le (0xFFFFFFFF, 4));

        // Only three of the frames are there: the reader takes what the file holds.
        const float samples[] = { 0.25f, -0.5f, 1.0f };
        // The trailing "xy" is two bytes, less than one 4-byte frame, so the reader drops it.
        const auto path = folder.put ("big.wav", bytes + std::string ((const char*) samples, sizeof samples) + "xy");
        const auto back = wav::read (path);
        ASSERT_EQ (back.channels.size(), 1u);
        EXPECT_EQ (back.channels[0], std::vector<float> (std::begin (samples), std::end (samples)));
    }
}

TEST (WavFile, ReadsWhatOtherWritersLayOut)
{
    const std::string pcm16Stereo = le (0x4000, 2) + le (0xC000, 2) + le (1, 2) + le (0xFFFF, 2); // 0.5, -0.5 | 1/32768, -1/32768
    const std::vector<float> pcm16StereoSamples { 0.5f, -0.5f, 1.0f / 32768.0f, -1.0f / 32768.0f };
    const std::string pcm24 = std::string ("\x00\x00\x40", 3) + std::string ("\x01\x00\x80", 3); // 0.5, -1 + 2^-23
    const std::vector<float> pcm24Samples { 0.5f, -1.0f + 1.0f / 8388608.0f };
    const std::string float2 = le (bitsOf (0.75f), 4) + le (bitsOf (-2.0f), 4);
    const std::vector<float> float2Samples { 0.75f, -2.0f };
    // Each case gives raw file bytes and what Reader and read must report. In the RF64 case the
    // data size of 8 bytes comes from ds64, and the trailing text is ignored. The case whose bit
    // depth field is 0xFFFF must come out as 16-bit, which its byte rate of 176400 at 44100 Hz
    // over 2 channels matches.
    struct Case
    {
        const char* what;
        std::string bytes;
        SampleFormat format;
        int channels;
        std::uint32_t rate;
        std::vector<float> interleaved;
    };
    // Expected samples are interleaved. 8-bit data is unsigned around 128, so 0x00, 0x80, 0xFF and
    // 0x40 read as -1, 0, 127/128 and -0.5. Unknown chunks are skipped with their padding, and the
    // first usable fmt and data win; a format 0 fmt counts as absent. Sizes of 0xFFFFFFFF, a RIFF
    // size that is too small and a data size past the file all give way to the bytes actually
    // there. Only whole frames are kept: 8 bytes of 4-byte stereo frames make 2, and 16 bytes of
    // 65535-byte frames make none.
    const Case cases[] = {
        { "8-bit is unsigned",
          riff (chunk ("fmt ", fmtBody (1, 1, 8000, 8)) + chunk ("data", std::string ("\x00\x80\xff\x40", 4))), SampleFormat::pcm8, 1,
          8000, { -1.0f, 0.0f, 127.0f / 128.0f, -0.5f } },
        { "extensible PCM", riff (chunk ("fmt ", extensibleBody (2, 44100, 16, 1, standardTail)) + chunk ("data", pcm16Stereo)),
          SampleFormat::pcm16, 2, 44100, pcm16StereoSamples },
        { "extensible float", riff (chunk ("fmt ", extensibleBody (1, 48000, 32, 3, standardTail)) + chunk ("data", float2)),
          SampleFormat::float32, 1, 48000, float2Samples },
        { "ambisonic PCM", riff (chunk ("fmt ", extensibleBody (1, 48000, 24, 1, ambisonicTail)) + chunk ("data", pcm24)),
          SampleFormat::pcm24, 1, 48000, pcm24Samples },
        { "ambisonic float", riff (chunk ("fmt ", extensibleBody (2, 48000, 32, 3, ambisonicTail)) + chunk ("data", float2)),
          SampleFormat::float32, 2, 48000, float2Samples },
        { "data before fmt, odd chunks padded",
          riff (chunk ("LIST", "abc") + chunk ("data", pcm24) + chunk ("zzzz", "q") + chunk ("fmt ", fmtBody (1, 2, 22050, 24))),
          SampleFormat::pcm24, 2, 22050, pcm24Samples },
        { "a longer fmt chunk", riff (chunk ("fmt ", fmtBody (3, 1, 48000, 32) + le (0, 2)) + chunk ("fact", le (2, 4)) + chunk ("data", float2)),
          SampleFormat::float32, 1, 48000, float2Samples },
        { "first fmt and data count",
          riff (chunk ("fmt ", fmtBody (1, 2, 44100, 16)) + chunk ("data", pcm16Stereo) + chunk ("fmt ", fmtBody (3, 1, 8000, 32))
                + chunk ("data", float2)),
          SampleFormat::pcm16, 2, 44100, pcm16StereoSamples },
        { "a format 0 chunk describes nothing",
          riff (chunk ("fmt ", fmtBody (0, 1, 8000, 16)) + chunk ("fmt ", fmtBody (1, 2, 44100, 16)) + chunk ("data", pcm16Stereo)),
          SampleFormat::pcm16, 2, 44100, pcm16StereoSamples },
        { "a streaming writer's unknown sizes",
          "RIFF" + le (0xFFFFFFFF, 4) + "WAVE" + chunk ("fmt ", fmtBody (3, 1, 48000, 32)) + "data" + le (0xFFFFFFFF, 4) + float2,
          SampleFormat::float32, 1, 48000, float2Samples },
        { "a RIFF size too small for the chunks",
          "RIFF" + le (4, 4) + "WAVE" + chunk ("fmt ", fmtBody (3, 1, 48000, 32)) + chunk ("data", float2), SampleFormat::float32, 1,
          48000, float2Samples },
        { "truncated data keeps the whole frames",
          riff (chunk ("fmt ", fmtBody (1, 2, 44100, 16))) + "data" + le (4000, 4) + pcm16Stereo + "\x01\x02\x03", SampleFormat::pcm16,
          2, 44100, pcm16StereoSamples },
        { "RF64",
          "RF64" + le (0xFFFFFFFF, 4) + "WAVE" + chunk ("ds64", le (100, 8) + le (8, 8) + le (2, 8) + le (0, 4))
              + chunk ("fmt ", fmtBody (1, 2, 44100, 16)) + "data" + le (0xFFFFFFFF, 4) + pcm16Stereo + "trailing",
          SampleFormat::pcm16, 2, 44100, pcm16StereoSamples },
        { "bit depth left unset, told by the byte rate",
          riff (chunk ("fmt ", le (1, 2) + le (2, 2) + le (44100, 4) + le (44100 * 4, 4) + le (4, 2) + le (0xFFFF, 2))
                + chunk ("data", pcm16Stereo)),
          SampleFormat::pcm16, 2, 44100, pcm16StereoSamples },
        { "a data size past the file with many channels",
          riff (chunk ("fmt ", fmtBody (1, 65535, 8000, 8))) + "data" + le (0xFFFFFFF0, 4) + "only a few bytes", SampleFormat::pcm8,
          65535, 8000, {} },
    };
    Folder folder;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto path = folder.put ("in.wav", c.bytes);
        const wav::Reader reader (path);
        EXPECT_EQ (reader.info().format, c.format);
        EXPECT_EQ (reader.info().channels, c.channels);
        EXPECT_EQ (reader.info().sample_rate, c.rate);
        // The expected frame count is the interleaved count over channels, which is 0 for the
        // 65535-channel case.
        EXPECT_EQ (reader.info().frames, c.interleaved.size() / (std::size_t) c.channels);

        const auto audio = wav::read (path);
        ASSERT_EQ (audio.channels.size(), (std::size_t) c.channels);
        std::vector<float> interleaved;
        // read returns one vector per channel, so the samples are interleaved again to compare
        // with the case.
        for (std::size_t t = 0; t < audio.frames(); ++t)
            for (const auto& channel : audio.channels)
                interleaved.push_back (channel[t]);
        EXPECT_EQ (interleaved, c.interleaved);
    }
}

TEST (WavFile, BrokenFilesFailWithTheReasonAndTheName)
{
    // Eight bytes of data placed behind the fmt chunks under test.
    const std::string pcm = chunk ("data", std::string (8, '\x10'));
    struct Case
    {
        const char* what;
        std::string bytes;
        Kind kind;
        std::string message; // after "<path>: "
    };
    // Anything without RIFF and WAVE at the start is not_wav, including a big-endian RIFX file and
    // one too short to hold the header. A LIST size running past the end swallows the chunks after
    // it, so they count as missing. Unsupported formats report their bits and a format number. An
    // extensible fmt with foreign tail bytes reports its tag 0xFFFE as 65534, while one with the
    // standard tail reports its code, 6. A sample rate of 2^31 fits the field but is refused.
    const Case cases[] = {
        { "empty", "", Kind::not_wav, "not a WAV file" },
        { "shorter than a RIFF header", "RIFF" + le (4, 4) + "WAV", Kind::not_wav, "not a WAV file" },
        { "big-endian RIFX", "RIFX" + le (4, 4) + "WAVE", Kind::not_wav, "not a WAV file" },
        { "not WAVE", "RIFF" + le (4, 4) + "AVI ", Kind::not_wav, "not a WAV file" },
        { "text", "RIFF....not audio", Kind::not_wav, "not a WAV file" },
        { "no chunks", riff (""), Kind::malformed, "missing fmt or data chunk" },
        { "no data", riff (chunk ("fmt ", fmtBody (1, 1, 8000, 16))), Kind::malformed, "missing fmt or data chunk" },
        { "no fmt", riff (pcm), Kind::malformed, "missing fmt or data chunk" },
        { "only a format 0 fmt", riff (chunk ("fmt ", fmtBody (0, 1, 8000, 16)) + pcm), Kind::malformed, "missing fmt or data chunk" },
        { "a chunk size past the end hides the rest",
          riff ("LIST" + le (0xFFFFFFF0, 4) + chunk ("fmt ", fmtBody (1, 1, 8000, 16)) + pcm), Kind::malformed,
          "missing fmt or data chunk" },
        { "fmt chunk too short", riff (chunk ("fmt ", fmtBody (1, 1, 8000, 16).substr (0, 14)) + pcm), Kind::malformed,
          "malformed fmt chunk" },
        { "fmt chunk cut off by the end of the file", riff ("") + "fmt " + le (16, 4) + fmtBody (1, 1, 8000, 16).substr (0, 10),
          Kind::malformed, "malformed fmt chunk" },
        { "extensible fmt too short", riff (chunk ("fmt ", fmtBody (0xFFFE, 1, 8000, 16) + le (0, 2)) + pcm), Kind::malformed,
          "malformed extensible fmt chunk" },
        { "RF64 without ds64", "RF64" + le (0xFFFFFFFF, 4) + "WAVE" + chunk ("fmt ", fmtBody (1, 1, 8000, 16)) + pcm,
          Kind::malformed, "malformed ds64 chunk" },
        { "ds64 too short", "RF64" + le (0xFFFFFFFF, 4) + "WAVE" + chunk ("ds64", std::string (24, '\0')) + pcm, Kind::malformed,
          "malformed ds64 chunk" },
        { "no channels", riff (chunk ("fmt ", fmtBody (1, 0, 8000, 16)) + pcm), Kind::malformed, "no channels or no sample rate" },
        { "no sample rate", riff (chunk ("fmt ", fmtBody (1, 1, 0, 16)) + pcm), Kind::malformed, "no channels or no sample rate" },
        { "64-bit float", riff (chunk ("fmt ", fmtBody (3, 1, 8000, 64)) + pcm), Kind::unsupported,
          "unsupported sample format (64-bit, format 3)" },
        { "16-bit float", riff (chunk ("fmt ", fmtBody (3, 1, 8000, 16)) + pcm), Kind::unsupported,
          "unsupported sample format (16-bit, format 3)" },
        { "12-bit PCM", riff (chunk ("fmt ", fmtBody (1, 1, 8000, 12)) + pcm), Kind::unsupported,
          "unsupported sample format (12-bit, format 1)" },
        { "ADPCM", riff (chunk ("fmt ", fmtBody (2, 1, 8000, 4)) + pcm), Kind::unsupported, "unsupported sample format (4-bit, format 2)" },
        { "extensible with a foreign GUID",
          riff (chunk ("fmt ", extensibleBody (1, 8000, 16, 1, (const unsigned char*) "not-the-guid")) + pcm), Kind::unsupported,
          "unsupported sample format (16-bit, format 65534)" },
        { "extensible A-law", riff (chunk ("fmt ", extensibleBody (1, 8000, 8, 6, standardTail)) + pcm), Kind::unsupported,
          "unsupported sample format (8-bit, format 6)" },
        { "a sample rate past 2^31", riff (chunk ("fmt ", fmtBody (1, 1, 0x80000000u, 16)) + pcm), Kind::unsupported,
          "unsupported sample rate (2147483648 Hz)" },
    };
    Folder folder;
    for (const auto& c : cases)
    {
        const auto path = folder.put ("bad.wav", c.bytes);
        try
        {
            wav::read (path);
            ADD_FAILURE() << c.what << ": read";
        }
        catch (const wav::Error& e)
        {
            EXPECT_EQ (e.kind(), c.kind) << c.what;
            EXPECT_EQ (std::string (e.what()), path.string() + ": " + c.message) << c.what;
        }
    }

    // Open failures are told apart. A missing file is cannot_open, with "cannot open" before the
    // path. The folder itself opens but is reported as not a WAV file, in the path-first form.
    const auto missing = folder / "missing.wav";
    for (const auto& [path, kind, message] : { std::tuple { missing, Kind::cannot_open, "cannot open " + missing.string() },
                                               std::tuple { folder / "", Kind::not_wav, (folder / "").string() + ": not a WAV file" } })
    {
        try
        {
            wav::Reader reader (path);
            ADD_FAILURE() << path << ": opened";
        }
        catch (const wav::Error& e)
        {
            EXPECT_EQ (e.kind(), kind);
            EXPECT_EQ (std::string (e.what()), message);
        }
    }
}

TEST (WavFile, APipeIsReadWhole)
{
    Folder folder;
    wav::Audio audio;
    audio.sample_rate = 32000.0;
    // Two pcm16 channels of 40000 frames, the second shifted by one value so they differ, giving
    // 160000 data bytes.
    audio.channels = { exactSamples (SampleFormat::pcm16, 40000), exactSamples (SampleFormat::pcm16, 40001) };
    audio.channels[1].erase (audio.channels[1].begin());
    wav::WriteOptions options;
    options.format = SampleFormat::pcm16;
    wav::write (folder / "file.wav", audio, options);

    const auto fifo = folder / "pipe.wav";
    // Opening a FIFO blocks until the other end opens too, so the writer thread and the reader
    // meet there.
    ASSERT_EQ (::mkfifo (fifo.c_str(), 0600), 0);
    // Larger than a pipe's buffer, so the reader drains it while it is written.
    std::thread writer ([&] { std::ofstream (fifo, std::ios::binary) << readFile (folder / "file.wav"); });
    wav::Audio back;
    // The thread is joined before rethrowing, since destroying a joinable std::thread ends the
    // program.
    try
    {
        back = wav::read (fifo);
    }
    catch (...)
    {
        writer.join();
        throw;
    }
    writer.join();
    EXPECT_EQ (back.sample_rate, 32000.0);
    EXPECT_EQ (back.channels, audio.channels);
}

// Each request no WAV file can hold is refused with invalid_request before out.wav exists.
TEST (WavFile, WritesThatNoWavFileCanHoldAreRefusedBeforeTheFileIsMade)
{
    const std::vector<float> samples (4, 0.0f);
    struct Case
    {
        const char* what;
        std::size_t channels;
        double rate;
        SampleFormat format;
        const char* message;
    };
    // Here are the limits traced. 16384 channels of 4 bytes make a 65536-byte frame, one past the
    // 16-bit block align. 70000 channels exceed the channel field even at 1 byte. 16 × 4 × 1e9
    // bytes per second is past 2^32. A NaN rate fails the positivity check, while infinity passes
    // it and fails the range check, as do 0.5 Hz and 2^32.
    const Case cases[] = {
        { "a rate of 0", 1, 0.0, SampleFormat::float32, "sample rate must be positive" },
        { "a negative rate", 1, -48000.0, SampleFormat::float32, "sample rate must be positive" },
        { "a NaN rate", 1, std::nan (""), SampleFormat::float32, "sample rate must be positive" },
        { "a rate below 1 Hz", 1, 0.5, SampleFormat::float32, "sample rate out of range for a WAV file" },
        { "a rate of 2^32", 1, 4294967296.0, SampleFormat::float32, "sample rate out of range for a WAV file" },
        { "an infinite rate", 1, INFINITY, SampleFormat::float32, "sample rate out of range for a WAV file" },
        { "no channels", 0, 48000.0, SampleFormat::float32, "no channels to write" },
        { "a frame wider than 65535 bytes", 16384, 48000.0, SampleFormat::float32, "too many channels for a WAV file" },
        { "more channels than the field holds", 70000, 48000.0, SampleFormat::pcm8, "too many channels for a WAV file" },
        { "a byte rate past 32 bits", 16, 1.0e9, SampleFormat::float32, "sample rate too high for a WAV file at this channel count" },
    };
    Folder folder;
    const auto path = folder / "out.wav";
    // 70000 pointers to the same 4-sample buffer let every case pass as many channels as it names.
    std::vector<const float*> many (70000, samples.data());
    for (const auto& c : cases)
    {
        wav::WriteOptions options;
        options.format = c.format;
        try
        {
            wav::write (path, many.data(), c.channels, samples.size(), c.rate, options);
            ADD_FAILURE() << c.what << ": written";
        }
        catch (const wav::Error& e)
        {
            EXPECT_EQ (e.kind(), Kind::invalid_request) << c.what;
            EXPECT_EQ (std::string (e.what()), c.message) << c.what;
        }
        // This is checked after each case, so a refused write must not even leave an empty file.
        EXPECT_FALSE (fs::exists (path)) << c.what;
    }

    // Channels of 2 and 1 samples cannot form frames.
    wav::Audio ragged;
    ragged.sample_rate = 48000.0;
    ragged.channels = { { 0.0f, 0.0f }, { 0.0f } };
    try
    {
        wav::write (path, ragged);
        ADD_FAILURE() << "ragged channels written";
    }
    catch (const wav::Error& e)
    {
        EXPECT_EQ (e.kind(), Kind::invalid_request);
        EXPECT_EQ (std::string (e.what()), "channels differ in length");
    }
    EXPECT_FALSE (fs::exists (path));

    // A folder that does not exist gives cannot_write, with "cannot write" before the path, even
    // though the request itself is valid.
    const auto nowhere = folder / "no such folder" / "out.wav";
    try
    {
        wav::write (nowhere, many.data(), 1, samples.size(), 48000.0);
        ADD_FAILURE() << "written into a missing folder";
    }
    catch (const wav::Error& e)
    {
        EXPECT_EQ (e.kind(), Kind::cannot_write);
        EXPECT_EQ (std::string (e.what()), "cannot write " + nowhere.string());
    }
}
} // namespace
