/*
 * Keeps the warning handler in an atomic function pointer, so Warn and SetWarningHandler need no
 * lock; null restores the handler that writes and flushes standard error.
 */
#include "dsp/Diagnostics.h"

#include <atomic>
#include <cstdio>

namespace dsp
{
namespace
{
void writeToStandardError(const char* message)
{
    std::fputs(message, stderr);
    std::fflush(stderr);
}

std::atomic<WarningHandler> currentHandler{&writeToStandardError};
} // namespace

void SetWarningHandler(WarningHandler handler) noexcept
{
    currentHandler.store(handler != nullptr ? handler : &writeToStandardError);
}

void Warn(const char* message) noexcept
{
    currentHandler.load()(message);
}
} // namespace dsp
