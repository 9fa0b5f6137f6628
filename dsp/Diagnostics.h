// Where the resampler's few warnings go. They are diagnostics only: by default each
// message is written to the standard error stream. A host that must keep system calls
// off its audio thread can install its own handler (for example one that defers them).
#pragma once

namespace dsp
{
// Receives one complete message, newline included. Must not throw.
using WarningHandler = void (*)(const char* message);

// Installs a handler; null restores the standard-error handler. Thread-safe.
void SetWarningHandler(WarningHandler handler) noexcept;

// Hands a message to the current handler.
void Warn(const char* message) noexcept;
} // namespace dsp
