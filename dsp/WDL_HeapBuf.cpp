/*
 * Owns one malloc'd byte block with a used size and a larger allocated size, and grows it with
 * spare room so that repeated Resize calls seldom reallocate. It shrinks only when asked and when
 * much of the block is unused. A failed grow leaves the buffer as it was, so callers compare the
 * size they get with the size they asked for. Moves hand the block over and leave the source
 * empty.
 */
#include "dsp/WDL_HeapBuf.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace
{
constexpr std::int64_t kPage = 4096;
constexpr std::int64_t kMaxSpare = 4 * 1024 * 1024;
// Allocations end 96 bytes short of a page boundary, leaving room for the allocator's
// own header so that a large block fills whole pages.
constexpr std::int64_t kAllocatorHeader = 96;

std::int64_t allocationFor(std::int64_t newSize, std::int64_t granularity) noexcept
{
    // Grows by at least half the new size. With granularity 4096 and newSize 10000, the increment
    // of 5000 rounds to a 4096-byte spare, and 14192 floors to 12288, minus 96, giving 12192
    // bytes.
    const std::int64_t increment = std::max(granularity, newSize / 2);
    if (granularity < kPage)
        return newSize + increment;
    const std::int64_t spare = std::min(increment / kPage * kPage, kMaxSpare);
    return (newSize + spare + kAllocatorHeader) / kPage * kPage - kAllocatorHeader;
}
} // namespace

WDL_HeapBuf::WDL_HeapBuf(int granularityBytes) noexcept : granularity(std::max(1, granularityBytes)) {}

WDL_HeapBuf::~WDL_HeapBuf()
{
    std::free(data);
}

WDL_HeapBuf::WDL_HeapBuf(WDL_HeapBuf&& other) noexcept
    : data(std::exchange(other.data, nullptr)),
      allocated(std::exchange(other.allocated, 0)),
      used(std::exchange(other.used, 0)),
      granularity(other.granularity)
{
}

WDL_HeapBuf& WDL_HeapBuf::operator=(WDL_HeapBuf&& other) noexcept
{
    if (this != &other)
    {
        std::free(data);
        data = std::exchange(other.data, nullptr);
        allocated = std::exchange(other.allocated, 0);
        used = std::exchange(other.used, 0);
        granularity = other.granularity;
    }
    return *this;
}

void* WDL_HeapBuf::Resize(int newSize, bool allowShrink) noexcept
{
    newSize = std::max(newSize, 0);

    // Asking for the same size does nothing unless shrinking is allowed and less than half the
    // block is in use.
    if (newSize == used && !(allowShrink && newSize < allocated / 2))
        return Get();

    std::int64_t shrinkThreshold = 0;
    if (allowShrink && newSize <= used)
    {
        // Reallocates smaller only below the lower of two values: allocated minus four granules,
        // or half of allocated.
        shrinkThreshold = std::min<std::int64_t>(std::int64_t(allocated) - 4 * std::int64_t(granularity),
                                                 allocated / 2);
        shrinkThreshold = std::max<std::int64_t>(shrinkThreshold, 1);
    }

    if (newSize > allocated || newSize < shrinkThreshold)
    {
        if (newSize == 0)
        {
            std::free(data);
            data = nullptr;
            allocated = 0;
        }
        else
        {
            const std::int64_t newAllocation = allocationFor(newSize, granularity);
            // On an oversized request or a failed realloc, the old block and used size stay, and
            // the caller sees this through the unchanged size.
            if (newAllocation > INT_MAX)
                return Get();
            if (newAllocation != allocated)
            {
                void* grown = std::realloc(data, static_cast<std::size_t>(newAllocation));
                if (grown == nullptr)
                    return Get();
                data = grown;
                allocated = static_cast<int>(newAllocation);
            }
        }
    }

    used = newSize;
    return Get();
}
