/*
 * Runs a causal dilated convolution in one of two forms. set_size_ picks a per-channel depthwise
 * form when input channels, output channels and groups are all equal, and a dense per-tap matrix
 * form otherwise; set_weights_ then fills the chosen form from a flat weight stream.
 * SetMaxBufferSize must run before processing, because it sizes the input history and the output.
 * Each ProcessInto writes the block into the history, combines every tap's delayed view (plus any
 * extra terms) into out, and then advances the history.
 */
#include "conv1d.h"

#include <algorithm>
#include <cassert>
#include <stdexcept>
#include <string>

namespace nam
{
void check_group_divisibility(int in_channels, int out_channels, int groups)
{
    // groups is checked before the modulo so that a zero never divides. For example, in 4, out 6,
    // groups 2 passes, while groups 3 fails on in_channels.
    if (groups <= 0 || in_channels % groups != 0)
        throw std::runtime_error("in_channels (" + std::to_string(in_channels) + ") must be divisible by numGroups (" +
                                 std::to_string(groups) + ")");
    if (out_channels % groups != 0)
        throw std::runtime_error("out_channels (" + std::to_string(out_channels) + ") must be divisible by numGroups (" +
                                 std::to_string(groups) + ")");
}

Conv1D::Conv1D(int in_channels, int out_channels, int kernel_size, int bias_, int dilation_, int groups)
{
    set_size_(in_channels, out_channels, kernel_size, bias_ != 0, dilation_, groups);
}

void Conv1D::set_size_(int in_channels, int out_channels, int kernel_size, bool do_bias, int dilation_, int groups)
{
    check_group_divisibility(in_channels, out_channels, groups);
    num_groups = groups;
    dilation = dilation_;
    in_channels_ = in_channels;
    out_channels_ = out_channels;
    // Each group then holds exactly one input and one output channel, as with 8, 8, 8. Each tap
    // becomes a per-channel scale instead of a matrix.
    is_depthwise = in_channels == out_channels && in_channels == groups;
    if (is_depthwise)
    {
        channels = in_channels;
        depthwise_weight.assign(static_cast<size_t>(kernel_size), Eigen::VectorXf::Zero(channels));
        // The unused form's storage is dropped. get_kernel_size reads only the vector that
        // is_depthwise selects.
        weight.clear();
    }
    else
    {
        weight.assign(static_cast<size_t>(kernel_size), Eigen::MatrixXf::Zero(out_channels, in_channels));
        depthwise_weight.clear();
        channels = 0;
    }
    if (do_bias)
        bias = Eigen::VectorXf::Zero(out_channels);
    else
        bias.resize(0);
    // The term list depends on the kernel size and on the form, so it is resized after every
    // resize.
    size_terms();
}

void Conv1D::set_max_extra_terms(int count)
{
    assert(count >= 0);
    max_extra_terms = count;
    size_terms();
}

void Conv1D::size_terms()
{
    // The depthwise form adds the extras straight to its output and needs no list.
    const int count = is_depthwise ? 0 : get_kernel_size() + max_extra_terms;
    // The dense form needs one slot per tap plus the extras: K = 3 with 2 extras gives 5.
    terms.resize(static_cast<size_t>(count));
}

void Conv1D::set_weights_(WeightIterator& weights, WeightIterator end)
{
    const int kernel_size = get_kernel_size();
    // Weight order: depthwise reads channel by channel with taps innermost; dense reads group,
    // output, input, then tap; bias comes last. Dense entries outside each group's block stay
    // zero, so a grouped convolution is a block-diagonal matrix.
    if (is_depthwise)
    {
        for (int c = 0; c < channels; ++c)
            for (int k = 0; k < kernel_size; ++k)
                depthwise_weight[static_cast<size_t>(k)](c) = next_weight(weights, end);
    }
    else if (kernel_size > 0)
    {
        const int out_per_group = out_channels_ / num_groups;
        const int in_per_group = in_channels_ / num_groups;
        for (int g = 0; g < num_groups; ++g)
            for (int o = 0; o < out_per_group; ++o)
                for (int i = 0; i < in_per_group; ++i)
                    for (int k = 0; k < kernel_size; ++k)
                        weight[static_cast<size_t>(k)](g * out_per_group + o, g * in_per_group + i) =
                            next_weight(weights, end);
    }
    for (long o = 0; o < bias.size(); ++o)
        bias(o) = next_weight(weights, end);
}

void Conv1D::set_size_and_weights_(int in_channels, int out_channels, int kernel_size, int dilation_, bool do_bias,
                                   int groups, WeightIterator& weights, WeightIterator end)
{
    set_size_(in_channels, out_channels, kernel_size, do_bias, dilation_, groups);
    set_weights_(weights, end);
}

void Conv1D::SetMaxBufferSize(int max_buffer_size_)
{
    max_buffer_size = max_buffer_size_;
    const int kernel_size = get_kernel_size();
    // The history must keep dilation * (K - 1) past frames. For example, K = 3 and dilation 4 keep
    // 8, and tap 0 reads 8 frames back.
    input_buffer.SetMaxLookback(kernel_size > 0 ? static_cast<long>(dilation) * (kernel_size - 1) : 0);
    input_buffer.Reset(get_in_channels(), max_buffer_size);
    output.setZero(get_out_channels(), max_buffer_size);
}

void Conv1D::Process(const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames)
{
    ProcessInto(input, num_frames, output.data(), output.rows());
}

void Conv1D::ProcessInto(const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames, float* out, long out_stride,
                         const kernels::ProductTerm* extra, int num_extra)
{
    assert(num_extra >= 0 && num_extra <= max_extra_terms);
    assert(num_extra == 0 || extra != nullptr);
    // The block is written before any tap reads, so the newest tap (lookback 0) sees the current
    // frames.
    input_buffer.Write(input, num_frames);
    const int kernel_size = get_kernel_size();
    const int rows = get_out_channels();
    const float* bias_ptr = bias.size() > 0 ? bias.data() : nullptr;
    if (is_depthwise)
    {
        Eigen::Map<Eigen::MatrixXf, 0, Eigen::OuterStride<>> result(out, rows, num_frames, Eigen::OuterStride<>(out_stride));
        // The depthwise taps accumulate into out, so out is zeroed first. Each tap scales its
        // delayed frames channel by channel.
        result.setZero();
        for (int k = 0; k < kernel_size; ++k)
        {
            const long lookback = static_cast<long>(dilation) * (kernel_size - 1 - k);
            result.array() += input_buffer.Read(num_frames, lookback).array().colwise() *
                              depthwise_weight[static_cast<size_t>(k)].array();
        }
        if (bias_ptr != nullptr)
            result.colwise() += bias;
        if (num_extra > 0)
            kernels::accumulate_products(out, out_stride, rows, num_frames, nullptr, out, out_stride, extra, num_extra);
    }
    else
    {
        const int count = kernel_size + num_extra;
        assert(static_cast<size_t>(count) <= terms.size());
        for (int k = 0; k < kernel_size; ++k)
        {
            const long lookback = static_cast<long>(dilation) * (kernel_size - 1 - k);
            // Each dense tap becomes one product term: its matrix times a pointer into the history
            // at that tap's lookback, both with column stride in_channels.
            terms[static_cast<size_t>(k)] = {weight[static_cast<size_t>(k)].data(), in_channels_,
                                             input_buffer.ReadPointer(lookback), in_channels_};
        }
        std::copy_n(extra, num_extra, terms.begin() + kernel_size);
        // No addend is given, so out receives the bias plus the sum of the tap and extra terms.
        kernels::accumulate_products(out, out_stride, rows, num_frames, bias_ptr, nullptr, 0, terms.data(), count);
    }
    // The history advances only after all reads, so the next block's lookbacks count from the new
    // position.
    input_buffer.Advance(num_frames);
}

int Conv1D::get_in_channels() const
{
    // With no taps this reports zero channels, so the history and the output are sized empty.
    return get_kernel_size() > 0 ? in_channels_ : 0;
}

int Conv1D::get_out_channels() const
{
    return get_kernel_size() > 0 ? out_channels_ : 0;
}

int Conv1D::get_kernel_size() const
{
    return static_cast<int>(is_depthwise ? depthwise_weight.size() : weight.size());
}

long Conv1D::get_num_weights() const
{
    const long taps = get_kernel_size();
    // Example: dense, out 6, in 4, groups 2 gives 12 weights per tap. With K = 3 that is 36, plus
    // 6 bias values, 42 in total, matching what set_weights_ reads.
    const long per_tap = is_depthwise ? channels : static_cast<long>(out_channels_) * in_channels_ / num_groups;
    return bias.size() + taps * per_tap;
}
} // namespace nam
