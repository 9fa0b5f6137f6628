// Counts heap operations and lock acquisitions made by the current thread while a
// RealtimeGuard is alive. Link the `vantoli_realtime_guard` library into a test
// binary: it replaces malloc/free (and so operator new/delete) and the pthread
// mutex calls for the whole program, and counts only on threads that armed it.
#pragma once

#include <cstdint>

namespace vantoli::test
{
struct RealtimeCounts
{
    std::int64_t allocations = 0;
    std::int64_t frees = 0;
    std::int64_t locks = 0;

    bool clean() const noexcept { return allocations == 0 && frees == 0 && locks == 0; }
};

// Arms counting on the constructing thread; counts() reads what happened since.
// Guards do not nest.
class RealtimeGuard
{
public:
    RealtimeGuard() noexcept;
    ~RealtimeGuard();

    RealtimeGuard(const RealtimeGuard&) = delete;
    RealtimeGuard& operator=(const RealtimeGuard&) = delete;

    RealtimeCounts counts() const noexcept;

private:
    RealtimeCounts start;
};

// Process-wide totals for the calling thread (armed or not), mostly for diagnostics.
RealtimeCounts threadTotals() noexcept;

// True when the interposed functions are really in use (false, for example, under a
// sanitizer that brings its own allocator); tests skip their assertions otherwise.
bool interpositionActive() noexcept;
} // namespace vantoli::test
