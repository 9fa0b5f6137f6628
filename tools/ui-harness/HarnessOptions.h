#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vantoli::harness
{
struct Options
{
    bool audio = false;
    double rate = 48000.0;
    int block = 512;
    std::string chainFile;
    std::string stateFile;
    bool window = false;
};

// Reads the command line (without the program name); nothing, with the reason in
// `error`, when it is not understood.
std::optional<Options> parseOptions (const std::vector<std::string>& arguments, std::string& error);

constexpr const char* usage =
    "usage: vantoli-ui-harness [--audio] [--rate R] [--block N] [--chain FILE] [--state FILE] [--window]";
} // namespace vantoli::harness
