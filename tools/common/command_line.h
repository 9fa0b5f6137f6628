// What every tool answers before it does any work: --help (its usage, options and exit
// statuses, on standard output) and --version (the program's name and the project's version).
#pragma once

namespace vantoli::cli
{
enum class Ask
{
    nothing,
    help,
    version,
};

// The project's version, "MAJOR.MINOR.PATCH".
const char* version();

// The first "--help" or "--version" among the arguments after the program's name; nothing
// when there is none before a lone "--" (after which every argument is a name, as usual).
Ask asked(int argc, const char* const* argv);

// Prints `help`, or "PROGRAM VERSION", on standard output and returns the exit status: 0, or
// 1 when standard output could not be written.
int answer(Ask ask, const char* program, const char* help);
} // namespace vantoli::cli
