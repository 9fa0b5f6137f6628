// Causal dilated convolution over time with its own input history. Tap k of K
// sees the input delayed by dilation * (K - 1 - k) frames: tap 0 is the oldest.
#pragma once

#include "kernels.h"
#include "ring_buffer.h"
#include "weights.h"

#include <Eigen/Dense>
#include <vector>

namespace nam
{
class Conv1D
{
public:
    Conv1D() = default;
    Conv1D(int in_channels, int out_channels, int kernel_size, int bias, int dilation, int groups);

    void set_size_(int in_channels, int out_channels, int kernel_size, bool do_bias, int dilation, int groups);
    // ProcessInto may be given up to count extra product terms (none by default).
    void set_max_extra_terms(int count);
    // Reads this convolution's parameters and leaves the iterator after them.
    void set_weights_(WeightIterator& weights, WeightIterator end);
    void set_size_and_weights_(int in_channels, int out_channels, int kernel_size, int dilation, bool do_bias,
                               int groups, WeightIterator& weights, WeightIterator end);
    // Sizes (and clears) the history and the output.
    void SetMaxBufferSize(int max_buffer_size);
    // Where the next num_frames input frames go in the history (in_channels rows, column
    // stride in_channels). Input computed there is not copied again by Process.
    float* InputSlot(int num_frames) { return input_buffer.PrepareWrite(num_frames); }
    void Process(const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames);
    // As Process, but writes to out (out_channels rows, column stride out_stride)
    // and adds the given extra products in the same pass: at most the count given
    // to set_max_extra_terms.
    void ProcessInto(const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames, float* out, long out_stride,
                     const kernels::ProductTerm* extra = nullptr, int num_extra = 0);
    const Eigen::MatrixXf& GetOutput() const { return output; }
    Eigen::MatrixXf& GetOutput() { return output; }

    int get_in_channels() const;
    int get_out_channels() const;
    int get_kernel_size() const;
    int get_dilation() const { return dilation; }
    // Spreads the taps `factor` times as far apart; call SetMaxBufferSize afterwards.
    void scale_dilation(int factor) { dilation *= factor; }
    bool is_depthwise_() const { return is_depthwise; }
    long get_num_weights() const;

private:
    std::vector<Eigen::MatrixXf> weight;
    std::vector<Eigen::VectorXf> depthwise_weight;
    bool is_depthwise = false;
    int channels = 0;
    Eigen::VectorXf bias;
    int dilation = 1;
    int num_groups = 1;
    RingBuffer input_buffer;
    Eigen::MatrixXf output;
    int max_buffer_size = 0;
    int in_channels_ = 0;
    int out_channels_ = 0;
    int max_extra_terms = 0;
    std::vector<kernels::ProductTerm> terms; // dense form: one per tap, then the extras

    void size_terms();
};

// Throws when in_channels or out_channels is not divisible by groups.
void check_group_divisibility(int in_channels, int out_channels, int groups);
} // namespace nam
