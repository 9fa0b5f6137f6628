// Multi-channel sample history with look-back, one column per frame. A block is
// used as Write, any number of Reads (look-back 0..max_lookback), Advance.
#pragma once

#include <Eigen/Dense>

#include <algorithm>
#include <cassert>

namespace nam
{
class RingBuffer
{
public:
    // Sizes the storage for channels x (max_buffer_size + 2 * max_lookback) zeros.
    void Reset(int channels, int max_buffer_size);
    // Copies the first num_frames columns of input to the write position,
    // rewinding first when they would not fit.
    void Write(const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames)
    {
        float* destination = PrepareWrite(num_frames);
        if (input.data() == destination && input.outerStride() == storage.rows())
            return; // written in place by whoever computed it
        if (input.outerStride() == storage.rows())
            std::copy_n(input.data(), static_cast<long>(num_frames) * storage.rows(), destination);
        else
            storage.middleCols(write_pos, num_frames) = input.leftCols(num_frames);
    }
    // Where the next num_frames frames go, rewinding first when they would not fit. A
    // caller may compute them right there; Write of that same memory then copies nothing.
    float* PrepareWrite(int num_frames)
    {
        assert(num_frames >= 0 && num_frames <= max_buffer_size);
        if (NeedsRewind(num_frames))
            Rewind();
        return storage.data() + write_pos * storage.rows();
    }
    bool NeedsRewind(int num_frames) const { return write_pos + num_frames > storage.cols(); }
    void Rewind();
    // The num_frames frames that start lookback frames behind the write position.
    Eigen::Block<const Eigen::MatrixXf, Eigen::Dynamic, Eigen::Dynamic, true> Read(int num_frames, long lookback) const
    {
        assert(lookback >= 0 && lookback <= max_lookback);
        return storage.middleCols(write_pos - lookback, num_frames);
    }
    const float* ReadPointer(long lookback) const
    {
        assert(lookback >= 0 && lookback <= max_lookback);
        return storage.data() + (write_pos - lookback) * storage.rows();
    }
    void Advance(int num_frames) { write_pos += num_frames; }

    void SetMaxLookback(long lookback) { max_lookback = lookback; }
    long GetMaxLookback() const { return max_lookback; }
    long GetWritePos() const { return write_pos; }
    long GetCapacity() const { return storage.cols(); }
    int GetMaxBufferSize() const { return max_buffer_size; }
    int GetChannels() const { return static_cast<int>(storage.rows()); }

private:
    Eigen::MatrixXf storage;
    long write_pos = 0;
    long max_lookback = 0;
    int max_buffer_size = 0;
};
} // namespace nam
