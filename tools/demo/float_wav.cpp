/*
 * Builds a mono 32-bit IEEE-float WAV file in memory and writes it in one go. The two helpers
 * append little-endian integers to a string. write_mono_float_wav checks the rate and the sample
 * count, then lays out the RIFF header, an 18-byte fmt chunk, a fact chunk holding the frame count
 * and the data chunk. It appends each sample's bit pattern and only then opens and writes the
 * file.
 */
#include "float_wav.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>

namespace vantoli::demo
{
namespace
{
// WAV is little-endian whatever the machine is.
void put16(std::string& out, std::uint32_t v)
{
    // Low byte first: 0x1234 goes out as 0x34 then 0x12.
    out.push_back(static_cast<char>(v & 0xffu));
    out.push_back(static_cast<char>((v >> 8) & 0xffu));
}

void put32(std::string& out, std::uint32_t v)
{
    // Low half first, so 0x11223344 is written as the bytes 44 33 22 11.
    put16(out, v & 0xffffu);
    put16(out, v >> 16);
}
} // namespace

void write_mono_float_wav(const std::filesystem::path& path, const std::vector<float>& samples, int sample_rate)
{
    if (sample_rate <= 0)
        throw std::runtime_error("sample rate must be positive");
    // 12 bytes for RIFF, its size and WAVE, 26 for the fmt chunk, 12 for the fact chunk and 8 for
    // the data chunk header: 58 in all.
    constexpr std::uint32_t header_bytes = 12 + (8 + 18) + (8 + 4) + 8;
    // Keeps 58 + 4 × samples within 2^32 − 1, so data_bytes and the RIFF size below cannot wrap.
    if (samples.size() > (std::numeric_limits<std::uint32_t>::max() - header_bytes) / 4)
        throw std::runtime_error("too many samples for a WAV file");
    const auto frames = static_cast<std::uint32_t>(samples.size());
    const std::uint32_t data_bytes = frames * 4;

    std::string bytes;
    bytes.reserve(header_bytes + data_bytes);
    bytes += "RIFF";
    // The RIFF size counts everything after its own 8 bytes: 50 plus the sample bytes.
    put32(bytes, header_bytes - 8 + data_bytes);
    bytes += "WAVE";
    // Non-PCM formats carry the extension size field and a "fact" chunk.
    bytes += "fmt ";
    put32(bytes, 18);
    put16(bytes, 3); // IEEE float
    put16(bytes, 1); // channels
    put32(bytes, static_cast<std::uint32_t>(sample_rate));
    // One mono float frame is 4 bytes, so 48000 Hz gives 192000 bytes per second.
    put32(bytes, static_cast<std::uint32_t>(sample_rate) * 4); // bytes per second
    put16(bytes, 4);                                           // bytes per frame
    put16(bytes, 32);                                          // bits per sample
    put16(bytes, 0);                                           // extension size
    bytes += "fact";
    put32(bytes, 4);
    put32(bytes, frames);
    bytes += "data";
    put32(bytes, data_bytes);
    for (float sample : samples)
    {
        std::uint32_t bits = 0;
        // Copies the float's bits into an integer, so put32 writes them little-endian whatever the
        // machine's byte order.
        std::memcpy(&bits, &sample, 4);
        put32(bytes, bits);
    }

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // flush returns the stream, so a failed write or flush shows up here as one error.
    if (!out.flush())
        throw std::runtime_error("cannot write " + path.string());
}
} // namespace vantoli::demo
