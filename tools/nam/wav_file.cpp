/*
 * Reads a WAV file whole into per-channel float arrays, and writes such arrays back as a 32-bit
 * float WAV. read_wav walks the RIFF chunks to find the format and the sample data. It checks that
 * the format is one it decodes, then converts each interleaved sample to a float in about -1 to 1.
 * write_wav_float builds a 44-byte header and the interleaved body in memory and writes them in
 * one go. The u16, u32, put16 and put32 helpers do all the little-endian byte work.
 */
#include "wav_file.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

namespace vantoli::namtool
{
namespace
{
// Assembles the value from single bytes, so the result does not depend on the host's byte order; p
// must point at four readable bytes.
std::uint32_t u32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t u16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

void put32(std::vector<unsigned char>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void put16(std::vector<unsigned char>& out, std::uint16_t v)
{
    out.push_back(static_cast<unsigned char>(v & 0xff));
    out.push_back(static_cast<unsigned char>(v >> 8));
}

constexpr std::uint16_t kPcm = 1;
constexpr std::uint16_t kFloat = 3;
constexpr std::uint16_t kExtensible = 0xFFFE;
} // namespace

WavData read_wav(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + path.string());
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string name = path.string();
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        throw std::runtime_error(name + ": not a WAV file");

    std::uint16_t format = 0, channels = 0, bits = 0;
    std::uint32_t rate = 0;
    const unsigned char* data = nullptr;
    std::size_t data_size = 0;
    std::size_t pos = 12;
    // Walks chunk headers (4-byte id, 4-byte size) until fewer than 8 bytes remain; unknown chunks
    // are skipped, and a later fmt or data chunk replaces an earlier one.
    while (pos + 8 <= bytes.size())
    {
        const unsigned char* chunk = bytes.data() + pos;
        const std::size_t size = u32(chunk + 4);
        // A chunk whose declared size runs past the end of the file is clamped to what is there,
        // so a truncated data chunk still yields the frames it holds.
        const std::size_t available = bytes.size() - pos - 8;
        const std::size_t body = size < available ? size : available;
        if (std::memcmp(chunk, "fmt ", 4) == 0)
        {
            if (body < 16)
                throw std::runtime_error(name + ": malformed fmt chunk");
            format = u16(chunk + 8);
            channels = u16(chunk + 10);
            rate = u32(chunk + 12);
            bits = u16(chunk + 22);
            if (format == kExtensible)
            {
                // 40 bytes are needed so that the sub-format field at body offset 24 lies inside
                // the chunk.
                if (body < 40)
                    throw std::runtime_error(name + ": malformed extensible fmt chunk");
                format = u16(chunk + 8 + 24); // first two bytes of the sub-format GUID
            }
        }
        else if (std::memcmp(chunk, "data", 4) == 0)
        {
            data = chunk + 8;
            data_size = body;
        }
        // Advances by the declared size, not the clamped one, plus a pad byte for odd sizes; e.g.
        // size 3 moves 12 bytes.
        pos += 8 + size + (size & 1);
    }
    if (format == 0 || data == nullptr)
        throw std::runtime_error(name + ": missing fmt or data chunk");
    if (channels == 0 || rate == 0)
        throw std::runtime_error(name + ": no channels or no sample rate");
    // Only integer PCM at 16, 24 or 32 bits and 32-bit float pass, which also keeps
    // bytes_per_sample non-zero for the division below.
    const bool supported = (format == kPcm && (bits == 16 || bits == 24 || bits == 32)) || (format == kFloat && bits == 32);
    if (!supported)
        throw std::runtime_error(name + ": unsupported sample format (" + std::to_string(bits) +
                                 "-bit, format " + std::to_string(format) + ")");

    const std::size_t bytes_per_sample = bits / 8;
    const std::size_t frame_size = bytes_per_sample * channels;
    // A trailing partial frame is dropped; e.g. 10 data bytes of 16-bit stereo give 2 frames.
    const std::size_t frames = data_size / frame_size;
    WavData result;
    result.sample_rate = rate;
    result.channels.assign(channels, std::vector<float>(frames));
    for (std::size_t t = 0; t < frames; ++t)
        for (std::size_t c = 0; c < channels; ++c)
        {
            const unsigned char* p = data + t * frame_size + c * bytes_per_sample;
            float value = 0.0f;
            if (format == kFloat)
                std::memcpy(&value, p, 4);
            else if (bits == 16)
                value = static_cast<float>(static_cast<std::int16_t>(u16(p))) / 32768.0f;
            else if (bits == 24)
            {
                // Puts the three bytes in the top of a 32-bit word, then shifts right by 8 to
                // sign-extend; e.g. bytes FF FF FF give -256, then -1, then -1/8388608.
                std::int32_t v = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 8 |
                                                           static_cast<std::uint32_t>(p[1]) << 16 |
                                                           static_cast<std::uint32_t>(p[2]) << 24);
                value = static_cast<float>(v >> 8) / 8388608.0f;
            }
            else
                value = static_cast<float>(static_cast<double>(static_cast<std::int32_t>(u32(p))) / 2147483648.0);
            result.channels[c][t] = value;
        }
    return result;
}

void write_wav_float(const std::filesystem::path& path, const WavData& data)
{
    // Every channel must hold at least frames() samples, since the body reads each channel up to
    // the first channel's length.
    const auto channels = static_cast<std::uint16_t>(data.channels.size());
    const auto frames = static_cast<std::uint32_t>(data.frames());
    const std::uint32_t data_size = frames * channels * 4u;
    std::vector<unsigned char> out;
    out.reserve(44 + data_size);
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size counts everything after its own field: 4 for WAVE, 24 for the fmt chunk, and 8
    // plus data_size for the data chunk.
    put32(out, 36 + data_size);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(out, 16);
    put16(out, kFloat);
    put16(out, channels);
    put32(out, static_cast<std::uint32_t>(data.sample_rate));
    // Byte rate and block align follow from 4-byte samples; e.g. 48000 Hz stereo gives 384000
    // bytes per second and 8 bytes per frame.
    put32(out, static_cast<std::uint32_t>(data.sample_rate) * channels * 4u);
    put16(out, static_cast<std::uint16_t>(channels * 4));
    put16(out, 32);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put32(out, data_size);
    for (std::uint32_t t = 0; t < frames; ++t)
        for (const auto& channel : data.channels)
        {
            unsigned char b[4];
            std::memcpy(b, &channel[t], 4);
            out.insert(out.end(), b, b + 4);
        }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file)
        throw std::runtime_error("cannot write " + path.string());
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    // Flushing before the check makes buffered write errors show up here.
    if (!file.flush())
        throw std::runtime_error("cannot write " + path.string());
}
} // namespace vantoli::namtool
