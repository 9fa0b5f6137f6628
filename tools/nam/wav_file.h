// Minimal WAV reading (PCM 16/24/32-bit, 32-bit float, plain or extensible
// headers) and 32-bit float writing, for the command-line tool.
#pragma once

#include <filesystem>
#include <vector>

namespace vantoli::namtool
{
struct WavData
{
    double sample_rate = 0.0;
    std::vector<std::vector<float>> channels; // one array per channel, equal lengths

    long frames() const { return channels.empty() ? 0 : static_cast<long>(channels[0].size()); }
};

// Throws std::runtime_error with a readable message for anything it cannot read.
WavData read_wav(const std::filesystem::path& path);
// Writes 32-bit float samples; throws on failure.
void write_wav_float(const std::filesystem::path& path, const WavData& data);
} // namespace vantoli::namtool
