/*
 * Answers --help and --version for the tools. asked() scans the arguments for the first such flag
 * and stops at "--". answer() prints the chosen text and turns any failure to write standard
 * output into exit status 1.
 */
#include "command_line.h"

#include <cstdio>
#include <cstring>

namespace vantoli::cli
{
const char* version() { return VANTOLI_VERSION; }

Ask asked(int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--") == 0)
            break;
        if (std::strcmp(argv[i], "--help") == 0)
            return Ask::help;
        if (std::strcmp(argv[i], "--version") == 0)
            return Ask::version;
    }
    return Ask::nothing;
}

int answer(Ask ask, const char* program, const char* help)
{
    if (ask == Ask::help)
        std::fputs(help, stdout);
    else
        std::printf("%s %s\n", program, version());
    // The flush reports errors that buffered output would otherwise hide, such as a closed pipe;
    // ferror catches errors from the earlier writes.
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
} // namespace vantoli::cli
