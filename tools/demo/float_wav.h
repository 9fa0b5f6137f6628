// Writes mono 32-bit float WAV files (RIFF/WAVE, format 3) without any audio library.
#pragma once

#include <filesystem>
#include <vector>

namespace vantoli::demo
{
// Throws std::runtime_error when the file cannot be written completely.
void write_mono_float_wav(const std::filesystem::path& path, const std::vector<float>& samples, int sample_rate);
} // namespace vantoli::demo
