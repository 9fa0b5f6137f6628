// Whether a person is watching: the platform's answer, behind one call.
#pragma once

namespace vantoli::cli
{
// True when standard error is a terminal (not a file, a pipe or /dev/null).
bool standard_error_is_terminal();
} // namespace vantoli::cli
