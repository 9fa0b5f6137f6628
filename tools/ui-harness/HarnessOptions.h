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
    std::string t3kOrigin;   // empty: the real service
    std::string t3kClientId; // empty: the key built in
    bool headlessSignIn = false;
    std::string pickFile;    // answers every file request with this file
};

// Reads the command line (without the program name); nothing, with the reason in
// `error`, when it is not understood.
std::optional<Options> parseOptions (const std::vector<std::string>& arguments, std::string& error);

constexpr const char* usage =
    "usage: vantoli-ui-harness [--audio] [--rate R] [--block N] [--chain FILE] [--state FILE] [--window]\n"
    "                          [--t3k-origin URL] [--t3k-client-id ID] [--sign-in window|headless]\n"
    "                          [--pick-file PATH]";

// The usage, the options and the exit statuses, for --help.
const char* help();
} // namespace vantoli::harness
