// Reading a model file's text from disk.
#pragma once

#include <filesystem>
#include <string>

namespace nam
{
// The whole text of the file at path, read through a single descriptor that was opened
// without waiting (a pipe with no writer cannot hold the caller) and found, on that
// descriptor, to be a regular file (after following links) of at most
// limits::kMaxFileBytes. Anything else throws std::runtime_error: "Config file doesn't
// exist!\n" when there is nothing at path, otherwise a message saying why.
std::string read_model_file(const std::filesystem::path& path);
} // namespace nam
