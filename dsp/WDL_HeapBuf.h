// A growable byte buffer that keeps spare room so that repeated growth is cheap.
// Sizes are in bytes. Resizing never loses data on failure: the old buffer and size stay.
#pragma once

class WDL_HeapBuf
{
public:
    explicit WDL_HeapBuf(int granularity = 4096) noexcept;
    ~WDL_HeapBuf();

    WDL_HeapBuf(WDL_HeapBuf&& other) noexcept;
    WDL_HeapBuf& operator=(WDL_HeapBuf&& other) noexcept;
    WDL_HeapBuf(const WDL_HeapBuf&) = delete;
    WDL_HeapBuf& operator=(const WDL_HeapBuf&) = delete;

    // Sets the used size to newSize bytes (a negative size counts as 0) and returns the
    // data, or null for size 0. Only reallocates when the size outgrows the allocation or,
    // with allowShrink, falls well below it. When the allocation fails, nothing changes
    // and the old data (null when nothing was used) is returned.
    void* Resize(int newSize, bool allowShrink = true) noexcept;

    void* Get() const noexcept { return used > 0 ? data : nullptr; }
    int GetSize() const noexcept { return used; }
    int GetAllocatedSize() const noexcept { return allocated; }
    int GetGranularity() const noexcept { return granularity; }

private:
    void* data = nullptr;
    int allocated = 0;
    int used = 0;
    int granularity;
};
