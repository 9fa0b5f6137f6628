/*
 * Reads and writes WAV files as float channels. Reader's constructor walks the RIFF or RF64 chunk
 * list once, keeping the format in info_ and the start of the samples in data_offset_.
 * Reader::read then fetches the samples in blocks of about 64 KiB through read_at, and decode
 * turns each interleaved sample into a float. read_at reads from a seekable file or, for an input
 * that is not a regular file, from whole_, the entire stream held in memory. Writing runs the
 * other way: header builds every byte before the samples, switching to RF64 when sizes need 64
 * bits, and write streams encode's blocks after it.
 */
#include "wav_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace vantoli::wav
{
namespace
{
// Format tags in the fmt chunk: 1 is integer PCM, 3 is IEEE float, and 0xFFFE means the real tag
// sits in the sub-format GUID.
constexpr std::uint16_t kPcm = 1;
constexpr std::uint16_t kFloat = 3;
constexpr std::uint16_t kExtensible = 0xFFFE;
constexpr std::uint32_t kUnknownSize = 0xFFFFFFFFu; // RF64 and streaming writers put this in 32-bit size fields

// The last 12 bytes of the sub-format GUIDs whose first 4 bytes are the format tag:
// KSDATAFORMAT_SUBTYPE_PCM / _IEEE_FLOAT, and their ambisonic B-format counterparts.
constexpr unsigned char kStandardGuidTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
constexpr unsigned char kAmbisonicGuidTail[12] = {0x21, 0x07, 0xd3, 0x11, 0x86, 0x44, 0xc8, 0xc1, 0xca, 0x00, 0x00, 0x00};

// WAV is little-endian whatever the machine is.
std::uint16_t u16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint32_t u32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint64_t u64(const unsigned char* p)
{
    return static_cast<std::uint64_t>(u32(p)) | static_cast<std::uint64_t>(u32(p + 4)) << 32;
}

// Appends the low `bytes` bytes of v, least significant first; for example, v = 0x1234 with bytes
// = 2 gives 0x34 then 0x12.
void put(std::vector<unsigned char>& out, std::uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void put_id(std::vector<unsigned char>& out, const char* id)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(id[i]));
}

// Compares exactly four bytes, so every id passed in is four characters long, padded with a space
// as in "fmt ".
bool is_id(const unsigned char* p, const char* id)
{
    return std::memcmp(p, id, 4) == 0;
}

std::size_t bytes_per_sample(SampleFormat format)
{
    return static_cast<std::size_t>(bits_per_sample(format) / 8);
}

// Converts `frames` interleaved frames to floats and stores channel c's sample t at
// channels[c][first_frame + t]. `bytes` must hold frames * channel_count samples.
void decode(SampleFormat format, const unsigned char* bytes, std::size_t frames, std::size_t channel_count,
            float* const* channels, std::size_t first_frame)
{
    const std::size_t step = bytes_per_sample(format);
    for (std::size_t t = 0; t < frames; ++t)
        for (std::size_t c = 0; c < channel_count; ++c)
        {
            const unsigned char* p = bytes + (t * channel_count + c) * step;
            float value = 0.0f;
            switch (format)
            {
            case SampleFormat::pcm8:
                // 8-bit PCM is unsigned with 128 as silence: byte 0 gives -1.0, and byte 255 gives
                // 0.9921875.
                value = static_cast<float>(static_cast<int>(p[0]) - 128) / 128.0f;
                break;
            case SampleFormat::pcm16:
                value = static_cast<float>(static_cast<std::int16_t>(u16(p))) / 32768.0f;
                break;
            case SampleFormat::pcm24:
            {
                // Placed in the top three bytes, then shifted back down with its sign.
                const auto v = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 8 |
                                                         static_cast<std::uint32_t>(p[1]) << 16 |
                                                         static_cast<std::uint32_t>(p[2]) << 24);
                // For example, the bytes ff ff 7f give 0x7fffff00, then 8388607 after the shift,
                // just under 1.0. The bytes 00 00 80 give -8388608, exactly -1.0, because the
                // shift keeps the sign.
                value = static_cast<float>(v >> 8) / 8388608.0f;
                break;
            }
            case SampleFormat::pcm32:
                // The division is done in double, where 2^31 - 1 is exact, and the result is
                // rounded to float once.
                value = static_cast<float>(static_cast<double>(static_cast<std::int32_t>(u32(p))) / 2147483648.0);
                break;
            case SampleFormat::float32:
            {
                // The value is assembled little-endian and then copied bit for bit, so float data
                // decodes the same whatever the machine's byte order.
                const std::uint32_t bits = u32(p);
                std::memcpy(&value, &bits, 4);
                break;
            }
            }
            channels[c][first_frame + t] = value;
        }
}

// Scales each sample by 2^(bits-1), rounds it to the nearest integer and clamps it to the signed
// range; NaN becomes silence. At 16 bits, 0.5 becomes 16384, 1.0 becomes 32767 and -1.0 stays
// -32768.
void encode(SampleFormat format, const float* const* channels, std::size_t channel_count, std::size_t first_frame,
            std::size_t frames, std::vector<unsigned char>& out)
{
    const int bits = bits_per_sample(format);
    const double scale = std::ldexp(1.0, bits - 1);
    for (std::size_t t = first_frame; t < first_frame + frames; ++t)
        for (std::size_t c = 0; c < channel_count; ++c)
        {
            const float sample = channels[c][t];
            // Float samples are stored bit for bit, without clamping.
            if (format == SampleFormat::float32)
            {
                std::uint32_t raw = 0;
                std::memcpy(&raw, &sample, 4);
                put(out, raw, 4);
                continue;
            }
            const double scaled = std::isnan(sample) ? 0.0 : std::nearbyint(static_cast<double>(sample) * scale);
            const double clamped = std::clamp(scaled, -scale, scale - 1.0);
            const auto value = static_cast<std::int64_t>(clamped);
            // 8-bit PCM is unsigned, so the signed value is offset by 128. Other depths store
            // two's complement in bits/8 little-endian bytes.
            if (format == SampleFormat::pcm8)
                out.push_back(static_cast<unsigned char>(value + 128));
            else
                put(out, static_cast<std::uint64_t>(value), bits / 8);
        }
}
} // namespace

int bits_per_sample(SampleFormat format)
{
    switch (format)
    {
    case SampleFormat::pcm8:
        return 8;
    case SampleFormat::pcm16:
        return 16;
    case SampleFormat::pcm24:
        return 24;
    case SampleFormat::pcm32:
    case SampleFormat::float32:
        return 32;
    }
    // Reached only for a value outside the enumeration.
    return 32;
}

// Reads exactly `size` bytes at `offset` and returns false on a short read instead of throwing.
// For in-memory input, the bound is checked as size > whole_.size() - offset so that the sum
// cannot wrap.
bool Reader::read_at(std::uint64_t offset, unsigned char* out, std::size_t size)
{
    if (!seekable_)
    {
        if (offset > whole_.size() || size > whole_.size() - offset)
            return false;
        std::memcpy(out, whole_.data() + offset, size);
        return true;
    }
    // clear() resets the fail state left by an earlier short read; otherwise the seekg and read
    // below would not run.
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    in_.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(size));
    return in_ && static_cast<std::size_t>(in_.gcount()) == size;
}

Reader::Reader(const std::filesystem::path& path) : name_(path.string()), in_(path, std::ios::binary)
{
    if (!in_)
        throw Error(Error::Kind::cannot_open, "cannot open " + name_);
    const auto not_wav = [&] { return Error(Error::Kind::not_wav, name_ + ": not a WAV file"); };
    std::error_code error;
    // The error_code form keeps is_regular_file from throwing; on error it answers false, and the
    // input is then read into memory.
    seekable_ = std::filesystem::is_regular_file(path, error);
    std::uint64_t file_size = 0;
    unsigned char riff[12];
    if (seekable_)
    {
        in_.seekg(0, std::ios::end);
        const std::streamoff end = in_.tellg();
        // tellg gives -1 on failure, which is treated as an empty file and fails the size check.
        file_size = end > 0 ? static_cast<std::uint64_t>(end) : 0;
        if (file_size < 12 || !read_at(0, riff, 12))
            throw not_wav();
    }
    else
    {
        // A pipe has no size to check against: keep what it holds, once it has shown a WAV file's start.
        in_.read(reinterpret_cast<char*>(riff), 12);
        if (in_.gcount() != 12)
            throw not_wav();
        whole_.assign(riff, riff + 12);
        whole_.insert(whole_.end(), std::istreambuf_iterator<char>(in_), std::istreambuf_iterator<char>());
        file_size = whole_.size();
    }
    if ((!is_id(riff, "RIFF") && !is_id(riff, "RF64")) || !is_id(riff + 8, "WAVE"))
        throw not_wav();
    const auto malformed = [&](const std::string& what) { return Error(Error::Kind::malformed, name_ + ": " + what); };

    // pos is the offset of the next chunk header, just past "RIFF", its size and "WAVE".
    std::uint64_t pos = 12;
    // RF64 keeps the 64-bit sizes in a ds64 chunk that comes first.
    std::uint64_t rf64_data_size = 0;
    const bool rf64 = is_id(riff, "RF64");
    if (rf64)
    {
        // The 8-byte chunk header plus the 28-byte body the reader relies on: the RIFF size, the
        // data size and the sample count, each 64 bits, then a 32-bit table length.
        unsigned char ds64[8 + 28];
        if (!read_at(pos, ds64, sizeof ds64) || !is_id(ds64, "ds64") || u32(ds64 + 4) < 28)
            throw malformed("malformed ds64 chunk");
        // The data size is the second 64-bit field of the body, after the RIFF size.
        rf64_data_size = u64(ds64 + 8 + 8);
        const std::uint32_t size = u32(ds64 + 4);
        // Chunks are padded to an even length, so an odd size skips one more byte: a 29-byte body
        // moves pos by 8 + 29 + 1 = 38.
        pos += 8 + static_cast<std::uint64_t>(size) + (size & 1u);
    }

    bool have_fmt = false, have_data = false;
    std::uint32_t format_code = 0, rate = 0;
    std::uint16_t channels = 0, bits = 0;
    std::uint64_t data_size = 0;
    // Stops once both fmt and data are found, or when less than a full chunk header remains.
    while (pos + 8 <= file_size && !(have_fmt && have_data))
    {
        unsigned char chunk[8];
        if (!read_at(pos, chunk, 8))
            break;
        std::uint64_t size = u32(chunk + 4);
        // The bytes left after this chunk's header; the fmt and data sizes are cut down to this
        // when they claim more.
        const std::uint64_t available = file_size - pos - 8;
        if (is_id(chunk, "fmt ") && !have_fmt)
        {
            // Zero-filled so that a fmt body shorter than 40 bytes leaves the unread fields zero.
            unsigned char fmt[40] = {};
            const std::uint64_t body = std::min(size, available);
            if (body < 16 || !read_at(pos + 8, fmt, static_cast<std::size_t>(std::min<std::uint64_t>(body, 40))))
                throw malformed("malformed fmt chunk");
            std::uint16_t tag = u16(fmt);
            channels = u16(fmt + 2);
            rate = u32(fmt + 4);
            const std::uint32_t bytes_per_second = u32(fmt + 8);
            // Values over 64 are treated as unset below. For stereo at 44100 Hz and 176400 bytes
            // per second, that gives 8 * (176400 / 44100) / 2 = 16 bits.
            bits = u16(fmt + 14);
            // Some writers leave the bit depth unset; the byte rate still tells the frame size.
            if (bits > 64 && rate != 0 && channels != 0)
                bits = static_cast<std::uint16_t>(8 * (bytes_per_second / rate) / channels);
            format_code = tag;
            // For the extensible format, the real tag is the first four bytes of the sub-format
            // GUID at offset 24. It is taken only when the rest of the GUID matches one of the two
            // known tails; otherwise format_code stays 0xFFFE and is refused below as unsupported.
            if (tag == kExtensible)
            {
                if (body < 40)
                    throw malformed("malformed extensible fmt chunk");
                if (std::memcmp(fmt + 28, kStandardGuidTail, 12) == 0 || std::memcmp(fmt + 28, kAmbisonicGuidTail, 12) == 0)
                    format_code = u32(fmt + 24);
            }
            // Format 0 means "unknown": such a chunk describes nothing.
            have_fmt = format_code != 0;
        }
        else if (is_id(chunk, "data") && !have_data)
        {
            // Only in RF64 is 0xFFFFFFFF replaced by the ds64 size; a plain RIFF file keeps it as
            // a real size.
            if (rf64 && size == kUnknownSize)
                size = rf64_data_size;
            data_offset_ = pos + 8;
            // A data chunk that claims more than the file holds is cut to what remains, so a
            // truncated file still yields the samples it has.
            data_size = std::min(size, available);
            have_data = true;
        }
        // A chunk running past the end cannot be stepped over, so the walk stops here; a data
        // chunk has already been recorded above.
        if (size > available)
            break;
        pos += 8 + size + (size & 1u);
    }

    if (!have_fmt || !have_data)
        throw malformed("missing fmt or data chunk");
    if (channels == 0 || rate == 0)
        throw malformed("no channels or no sample rate");
    if (format_code == kPcm && bits == 8)
        info_.format = SampleFormat::pcm8;
    else if (format_code == kPcm && bits == 16)
        info_.format = SampleFormat::pcm16;
    else if (format_code == kPcm && bits == 24)
        info_.format = SampleFormat::pcm24;
    else if (format_code == kPcm && bits == 32)
        info_.format = SampleFormat::pcm32;
    else if (format_code == kFloat && bits == 32)
        info_.format = SampleFormat::float32;
    else
        throw Error(Error::Kind::unsupported, name_ + ": unsupported sample format (" + std::to_string(bits) +
                                                  "-bit, format " + std::to_string(format_code) + ")");
    if (rate > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
        throw Error(Error::Kind::unsupported, name_ + ": unsupported sample rate (" + std::to_string(rate) + " Hz)");

    info_.channels = channels;
    info_.sample_rate = rate;
    // Only whole frames count, and a trailing partial frame is dropped: 1001 bytes of stereo
    // 16-bit give 250 frames.
    info_.frames = data_size / (bytes_per_sample(info_.format) * channels);
}

// `channels` must point to info().channels buffers, each holding at least info().frames floats.
void Reader::read(float* const* channels)
{
    const std::size_t frame_size = bytes_per_sample(info_.format) * info_.channels;
    // About 64 KiB per read, and at least one frame even when a frame is larger: stereo 16-bit
    // gives 65536 / 4 = 16384 frames per block.
    const std::size_t block = std::max<std::size_t>(1, (std::size_t{1} << 16) / frame_size);
    // Sized for the smaller of one block and the whole data, so short files allocate little.
    std::vector<unsigned char> bytes(std::min<std::uint64_t>(block, info_.frames) * frame_size);
    for (std::uint64_t done = 0; done < info_.frames;)
    {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(block, info_.frames - done));
        if (!read_at(data_offset_ + done * frame_size, bytes.data(), n * frame_size))
            throw Error(Error::Kind::read_failed, name_ + ": cannot read the samples");
        decode(info_.format, bytes.data(), n, info_.channels, channels, static_cast<std::size_t>(done));
        done += n;
    }
}

// Sizes one buffer per channel to the frame count before reading, so Reader::read writes straight
// into them; any Error from Reader passes to the caller.
Audio read(const std::filesystem::path& path)
{
    Reader reader(path);
    const Info& info = reader.info();
    Audio audio;
    audio.sample_rate = info.sample_rate;
    audio.channels.assign(info.channels, std::vector<float>(static_cast<std::size_t>(info.frames)));
    std::vector<float*> pointers;
    for (auto& channel : audio.channels)
        pointers.push_back(channel.data());
    reader.read(pointers.data());
    return audio;
}

// Builds every byte before the samples: RIFF (or RF64 with ds64), an optional JUNK chunk, fmt, an
// optional fact chunk and the data chunk header. It throws invalid_request for zero channels, for
// a frame size or byte rate too large for its field, or for data that would overflow 64 bits.
std::vector<unsigned char> header(std::uint16_t channels, std::uint32_t sample_rate, std::uint64_t frames,
                                  const WriteOptions& options)
{
    const auto refuse = [](const std::string& why) { return Error(Error::Kind::invalid_request, why); };
    if (channels == 0)
        throw refuse("no channels to write");
    const std::uint64_t frame_size = bytes_per_sample(options.format) * channels;
    if (frame_size > 0xFFFF)
        throw refuse("too many channels for a WAV file");
    const std::uint64_t bytes_per_second = static_cast<std::uint64_t>(sample_rate) * frame_size;
    if (bytes_per_second > 0xFFFFFFFFu)
        throw refuse("sample rate too high for a WAV file at this channel count");

    // fmt is 18 bytes when a fact chunk is written; the extra two bytes are a zero extension size.
    const std::uint32_t fmt_size = options.fact_chunk ? 18 : 16;
    // The whole JUNK chunk, header included, padded to even: junk_bytes = 27 gives 8 + 27 + 1 =
    // 36, and 0 means no chunk.
    const std::uint64_t junk = options.junk_bytes == 0 ? 0 : 8 + options.junk_bytes + (options.junk_bytes & 1u);
    // Every byte but the samples, with room for a ds64 chunk and a pad byte.
    const std::uint64_t overhead = 4 + junk + 8 + fmt_size + (options.fact_chunk ? 12 : 0) + 8 + (8 + 28) + 1;
    // Keeps frames * frame_size, and the sums built from it, from wrapping in 64 bits.
    if (frames > (std::numeric_limits<std::uint64_t>::max() - overhead) / frame_size)
        throw refuse("too many samples for a WAV file");
    const std::uint64_t data_size = frames * frame_size;
    // The RIFF size counts from "WAVE" on: its 4 bytes, every chunk with its header, and a pad
    // byte when the data length is odd.
    std::uint64_t riff_size = 4 + junk + 8 + fmt_size + (options.fact_chunk ? 12 : 0) + 8 + data_size + (data_size & 1u);
    // RF64 is used only when this size does not fit 32 bits, and the 36-byte ds64 chunk is then
    // added to it.
    const bool rf64 = riff_size > 0xFFFFFFFFu;
    if (rf64)
        riff_size += 8 + 28;
    // In RF64 the 32-bit size fields say "see ds64".
    const auto narrow = [&](std::uint64_t v) { return rf64 ? kUnknownSize : v; };

    std::vector<unsigned char> out;
    out.reserve(static_cast<std::size_t>(riff_size - data_size + 8));
    put_id(out, rf64 ? "RF64" : "RIFF");
    put(out, rf64 ? kUnknownSize : riff_size, 4);
    put_id(out, "WAVE");
    if (rf64)
    {
        put_id(out, "ds64");
        put(out, 28, 4);
        put(out, riff_size, 8);
        put(out, data_size, 8);
        put(out, frames, 8);
        put(out, 0, 4); // no table of other chunk sizes
    }
    if (junk != 0)
    {
        put_id(out, "JUNK");
        put(out, options.junk_bytes, 4);
        // junk - 8 zero bytes: the body plus its pad byte.
        out.insert(out.end(), junk - 8, 0);
    }
    put_id(out, "fmt ");
    put(out, fmt_size, 4);
    put(out, options.format == SampleFormat::float32 ? kFloat : kPcm, 2);
    put(out, channels, 2);
    put(out, sample_rate, 4);
    put(out, bytes_per_second, 4);
    // Block align, the bytes per frame; it fits 16 bits because larger frame sizes were refused
    // above.
    put(out, frame_size, 2);
    put(out, static_cast<std::uint64_t>(bits_per_sample(options.format)), 2);
    if (options.fact_chunk)
    {
        put(out, 0, 2); // extension size
        put_id(out, "fact");
        put(out, 4, 4);
        put(out, narrow(frames), 4);
    }
    put_id(out, "data");
    put(out, narrow(data_size), 4);
    return out;
}

void write(const std::filesystem::path& path, const float* const* channels, std::size_t channel_count,
           std::size_t frames, double sample_rate, const WriteOptions& options)
{
    // Written as !(x > 0) so that NaN is refused too.
    if (!(sample_rate > 0.0))
        throw Error(Error::Kind::invalid_request, "sample rate must be positive");
    // The rate is truncated to whole hertz, so it must lie in [1, 2^32); 44100.7 is written as
    // 44100.
    if (!(sample_rate >= 1.0 && sample_rate < 4294967296.0))
        throw Error(Error::Kind::invalid_request, "sample rate out of range for a WAV file");
    if (channel_count > 0xFFFF)
        throw Error(Error::Kind::invalid_request, "too many channels for a WAV file");
    const std::vector<unsigned char> head =
        header(static_cast<std::uint16_t>(channel_count), static_cast<std::uint32_t>(sample_rate), frames, options);

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw Error(Error::Kind::cannot_write, "cannot write " + path.string());
    const auto write_bytes = [&](const std::vector<unsigned char>& bytes) {
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out)
            throw Error(Error::Kind::write_failed, "cannot write " + path.string());
    };
    write_bytes(head);
    const std::size_t frame_size = bytes_per_sample(options.format) * channel_count;
    const std::size_t block = std::max<std::size_t>(1, (std::size_t{1} << 16) / frame_size);
    std::vector<unsigned char> bytes;
    // done advances by the same count passed to encode, so the last block may be shorter.
    for (std::size_t done = 0; done < frames; done += std::min(block, frames - done))
    {
        bytes.clear();
        encode(options.format, channels, channel_count, done, std::min(block, frames - done), bytes);
        write_bytes(bytes);
    }
    // An odd data length, such as 3 mono 8-bit frames, gets the pad byte that riff_size already
    // counts.
    if ((frames * frame_size) & 1u)
        write_bytes({0});
    // The flush surfaces buffered write errors here, before the stream closes and would drop them.
    if (!out.flush())
        throw Error(Error::Kind::write_failed, "cannot write " + path.string());
}

// Every channel must hold audio.frames() samples; a mismatch throws before the file is opened.
void write(const std::filesystem::path& path, const Audio& audio, const WriteOptions& options)
{
    std::vector<const float*> pointers;
    for (const auto& channel : audio.channels)
    {
        if (channel.size() != audio.frames())
            throw Error(Error::Kind::invalid_request, "channels differ in length");
        pointers.push_back(channel.data());
    }
    write(path, pointers.data(), pointers.size(), audio.frames(), audio.sample_rate, options);
}
} // namespace vantoli::wav
