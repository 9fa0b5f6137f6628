// POSIX (Linux and macOS).
#include "terminal.h"

#include <unistd.h>

namespace vantoli::cli
{
bool standard_error_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }
} // namespace vantoli::cli
