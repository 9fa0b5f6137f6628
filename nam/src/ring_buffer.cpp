#include "ring_buffer.h"

namespace nam
{
void RingBuffer::Reset(int channels, int max_buffer_size_)
{
    max_buffer_size = max_buffer_size_;
    storage.setZero(channels, max_buffer_size + 2 * max_lookback);
    write_pos = max_lookback;
}

void RingBuffer::Rewind()
{
    if (max_lookback == 0)
    {
        write_pos = 0;
        return;
    }
    // Source and destination never overlap: write_pos >= 2 * max_lookback here
    // whenever a rewind is needed, because capacity = max block + 2 * max_lookback.
    storage.leftCols(max_lookback) = storage.middleCols(write_pos - max_lookback, max_lookback);
    write_pos = max_lookback;
}
} // namespace nam
