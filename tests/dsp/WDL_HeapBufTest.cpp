/*
 * Tests WDL_HeapBuf, a byte buffer whose Resize returns its data pointer. The table-driven cases
 * fix how much memory Resize allocates for a given granularity and how earlier sizes and the
 * shrink flag decide whether the allocation is kept or redone. Separate tests check that the
 * contents survive growing and shrinking, and that moving hands the allocation over and leaves the
 * source empty.
 */
#include "dsp/WDL_HeapBuf.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <vector>

namespace
{
struct ResizeCase
{
    const char* name;
    int granularity;
    // Each size is applied with shrinking refused, so these only leave behind the allocation the
    // case starts from.
    std::vector<int> earlierSizes; // resized to in order, without shrinking
    int newSize;
    bool allowShrink;
    int expectedSize;
    int expectedAllocation;
};

std::ostream& operator<<(std::ostream& os, const ResizeCase& c)
{
    return os << c.name;
}

class HeapBufResize : public ::testing::TestWithParam<ResizeCase>
{
};

TEST_P(HeapBufResize, AllocatesWithPageSizedSpare)
{
    const ResizeCase& c = GetParam();
    WDL_HeapBuf buffer(c.granularity);
    for (int size : c.earlierSizes)
        buffer.Resize(size, false);
    void* data = buffer.Resize(c.newSize, c.allowShrink);
    EXPECT_EQ(buffer.GetSize(), c.expectedSize);
    EXPECT_EQ(buffer.GetAllocatedSize(), c.expectedAllocation);
    // The returned pointer is null exactly when the resulting size is zero.
    EXPECT_EQ(data == nullptr, c.expectedSize == 0);
    // Resize returns the same pointer as Get() afterwards.
    EXPECT_EQ(data, buffer.Get());
}

// With a 4096-byte granularity the allocation is the size plus half of it (at least
// one page, at most 4 MiB, in whole pages), ending 96 bytes short of a page boundary.
INSTANTIATE_TEST_SUITE_P(
    WDL_HeapBuf, HeapBufResize,
    ::testing::Values(
        ResizeCase{"SmallFirstAllocation", 4096, {}, 2048, true, 2048, 4000},
        ResizeCase{"JustOverOnePage", 4096, {}, 5000, true, 5000, 8096},
        ResizeCase{"LargeKeepsHalfAgainInPages", 4096, {}, 100000, true, 100000, 147360},
        ResizeCase{"SpareIsCappedAtFourMiB", 4096, {}, 20000000, true, 20000000, 24190880},
        ResizeCase{"GrowthWithinAllocationKeepsIt", 4096, {2048}, 3900, true, 3900, 4000},
        ResizeCase{"ShrinkWithoutPermissionKeepsAllocation", 4096, {1000000}, 1000, false, 1000, 1499040},
        ResizeCase{"ShrinkWellBelowHalfReallocates", 4096, {1000000}, 1000, true, 1000, 4000},
        ResizeCase{"SmallShrinkKeepsAllocation", 4096, {1000000}, 900000, true, 900000, 1499040},
        ResizeCase{"SameSizeBelowHalfOfAllocationShrinks", 4096, {1000000, 1000}, 1000, true, 1000, 4000},
        ResizeCase{"SmallGranularityAddsHalf", 16, {}, 1000, true, 1000, 1500},
        ResizeCase{"SmallGranularityAtLeastOneGranule", 16, {}, 10, true, 10, 26},
        ResizeCase{"ZeroFrees", 4096, {5000}, 0, true, 0, 0},
        ResizeCase{"ZeroWithoutShrinkKeepsAllocation", 4096, {5000}, 0, false, 0, 8096},
        ResizeCase{"NegativeCountsAsZero", 4096, {5000}, -7, true, 0, 0}),
    [](const ::testing::TestParamInfo<ResizeCase>& p) { return p.param.name; });

TEST(WDL_HeapBuf, GrowingAndShrinkingKeepsTheContents)
{
    WDL_HeapBuf buffer;
    // The default granularity is used here; i * 7 truncated to a byte gives a pattern in which
    // neighbouring bytes differ.
    auto* bytes = static_cast<unsigned char*>(buffer.Resize(3000));
    for (int i = 0; i < 3000; ++i)
        bytes[i] = static_cast<unsigned char>(i * 7);

    bytes = static_cast<unsigned char*>(buffer.Resize(3000000));
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(bytes[i], static_cast<unsigned char>(i * 7)) << i;

    bytes = static_cast<unsigned char*>(buffer.Resize(2500, true));
    // Confirms the shrink really reallocated, so the check that follows reads copied bytes rather
    // than the untouched old block.
    ASSERT_LT(buffer.GetAllocatedSize(), 3000000);
    for (int i = 0; i < 2500; ++i)
        ASSERT_EQ(bytes[i], static_cast<unsigned char>(i * 7)) << i;
}

TEST(WDL_HeapBuf, MovingHandsOverTheBuffer)
{
    WDL_HeapBuf a;
    std::memset(a.Resize(100), 0x5a, 100);
    WDL_HeapBuf b(std::move(a));
    // The moved-from buffer no longer owns the memory: null data and size 0.
    EXPECT_EQ(a.Get(), nullptr);
    EXPECT_EQ(a.GetSize(), 0);
    ASSERT_EQ(b.GetSize(), 100);
    EXPECT_EQ(static_cast<unsigned char*>(b.Get())[99], 0x5a);

    WDL_HeapBuf c;
    c.Resize(10);
    // Move assignment replaces c's own 10-byte buffer with b's 100-byte one.
    c = std::move(b);
    EXPECT_EQ(c.GetSize(), 100);
    EXPECT_EQ(static_cast<unsigned char*>(c.Get())[0], 0x5a);
}
} // namespace
