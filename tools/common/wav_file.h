// WAV files for the command-line tools, read and written without any audio library.
//
// Reads RIFF/WAVE files, and RF64/WAVE files (a ds64 chunk right after "WAVE"), whose samples are
//   - integer PCM of 8 (unsigned), 16, 24 or 32 bits, or
//   - IEEE float of 32 bits,
// described by a plain fmt chunk (format tag 1 or 3) or a WAVE_FORMAT_EXTENSIBLE one whose
// sub-format GUID is PCM or IEEE float (standard or ambisonic B-format). Any number of channels;
// chunks in any order; unknown chunks are skipped; chunk bodies of odd size are followed by a
// pad byte. The first fmt chunk and the first data chunk count. Integer samples come back as
// value / 2^(bits - 1) (8-bit samples are offset by 128 first); float samples bit for bit.
//
// Writes the same five sample formats, little-endian and interleaved, with a plain fmt chunk,
// optionally a fact chunk and a JUNK chunk before it, and an RF64 header instead of a RIFF one
// when the file would not fit in 4 GiB.
//
// Guarantees:
//   - Every failure throws vantoli::wav::Error with a message that names the file; no input
//     crashes the reader.
//   - The reader allocates nothing before it has checked the header against the file's actual
//     size. A data chunk that claims more than the file holds (a truncated file, or a streaming
//     writer's 0xFFFFFFFF) is read up to the last whole frame present, so the samples it
//     allocates are bounded by the file's size (at most 4 bytes of output per byte of input).
//     What is not a regular file (a pipe) is read whole once its first 12 bytes show a WAV file.
//   - The writer checks its arguments before it creates the file, and writes exactly the header
//     header() returns followed by the samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantoli::wav
{
enum class SampleFormat
{
    pcm8,
    pcm16,
    pcm24,
    pcm32,
    float32,
};

int bits_per_sample(SampleFormat format);

class Error : public std::runtime_error
{
public:
    enum class Kind
    {
        cannot_open,     // the file to read could not be opened
        not_wav,         // no RIFF/RF64 ... WAVE at the start
        malformed,       // a WAV file whose chunks are broken or missing
        unsupported,     // a well-formed WAV file in a sample format or rate not read here
        read_failed,     // the samples could not be read although the header was fine
        invalid_request, // a write with arguments no WAV file can hold
        cannot_write,    // the file to write could not be created
        write_failed,    // writing or flushing the file failed
    };

    Error(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

// What a file's header says, with `frames` already bounded by the file's size.
struct Info
{
    SampleFormat format = SampleFormat::float32;
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint64_t frames = 0;
};

// Opens a file and checks its header; the samples are read by read().
class Reader
{
public:
    explicit Reader(const std::filesystem::path& path);

    const Info& info() const noexcept { return info_; }
    // Reads every frame; `channels` holds info().channels pointers to room for info().frames samples.
    void read(float* const* channels);

private:
    // Reads `size` bytes at `offset`; false when the file ends first or the read fails.
    bool read_at(std::uint64_t offset, unsigned char* out, std::size_t size);

    std::string name_;
    std::ifstream in_;
    bool seekable_ = true;
    std::vector<unsigned char> whole_; // all of a file that is not seekable, such as a pipe
    Info info_;
    std::uint64_t data_offset_ = 0;
};

// Planar audio: one array per channel, all of the same length.
struct Audio
{
    double sample_rate = 0.0;
    std::vector<std::vector<float>> channels;

    std::size_t frames() const { return channels.empty() ? 0 : channels[0].size(); }
};

Audio read(const std::filesystem::path& path);

struct WriteOptions
{
    SampleFormat format = SampleFormat::float32;
    // An 18-byte fmt chunk (with its extension size, 0) and a fact chunk holding the frame
    // count, as non-PCM formats are meant to carry.
    bool fact_chunk = false;
    // When not 0, a JUNK chunk of this many zero bytes before the fmt chunk: room a recorder
    // keeps to rewrite the header in place.
    std::uint32_t junk_bytes = 0;
};

// The bytes write() puts before the samples. Throws Error (invalid_request) for a channel count
// of 0 or one whose frame is wider than 65535 bytes, or a size past 64-bit range.
std::vector<unsigned char> header(std::uint16_t channels, std::uint32_t sample_rate, std::uint64_t frames,
                                  const WriteOptions& options = {});

// Writes `channel_count` arrays of `frames` samples each. The sample rate is written as a whole
// number of hertz (the fraction is dropped) and must lie in [1, 2^32). Integer formats clamp
// to their range and round to nearest; NaN is written as 0.
void write(const std::filesystem::path& path, const float* const* channels, std::size_t channel_count,
           std::size_t frames, double sample_rate, const WriteOptions& options = {});
// Throws Error (invalid_request) when the channels differ in length.
void write(const std::filesystem::path& path, const Audio& audio, const WriteOptions& options = {});
} // namespace vantoli::wav
