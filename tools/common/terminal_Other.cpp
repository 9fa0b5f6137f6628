// Platforms without isatty: no progress line.
#include "terminal.h"

namespace vantoli::cli
{
bool standard_error_is_terminal() { return false; }
} // namespace vantoli::cli
