/*
 * Maps channels frame by frame, either in a dense form (block-diagonal when grouped) or a
 * per-channel depthwise form, chosen by the same rule as Conv1D. set_weights_ fills it from a flat
 * weight stream, and SetMaxBufferSize sizes the default output. ProcessInto computes the depthwise
 * product with Eigen, or hands the dense matrix to the shared kernel as a single product term.
 */
#include "conv1x1.h"

#include <cassert>
#include <stdexcept>

namespace nam
{
Conv1x1::Conv1x1(int in_channels, int out_channels, bool do_bias_, int groups)
{
    check_group_divisibility(in_channels, out_channels, groups);
    num_groups = groups;
    in_channels_ = in_channels;
    out_channels_ = out_channels;
    do_bias = do_bias_;
    // Depthwise means each group holds one input and one output channel, so every channel gets its
    // own scale.
    is_depthwise = in_channels == out_channels && in_channels == groups;
    if (is_depthwise)
    {
        channels = in_channels;
        depthwise_weight = Eigen::VectorXf::Zero(channels);
        weight.resize(0, 0);
    }
    else
    {
        weight = Eigen::MatrixXf::Zero(out_channels, in_channels);
        channels = 0;
    }
    // Without bias the vector stays empty; do_bias guards every read of it.
    if (do_bias)
        bias = Eigen::VectorXf::Zero(out_channels);
}

void Conv1x1::set_weights_(WeightIterator& weights, WeightIterator end)
{
    if (is_depthwise)
    {
        for (int c = 0; c < channels; ++c)
            depthwise_weight(c) = next_weight(weights, end);
    }
    else
    {
        const int out_per_group = out_channels_ / num_groups;
        const int in_per_group = in_channels_ / num_groups;
        // Entries outside each group's block stay zero, so grouping needs no special case when
        // processing.
        for (int g = 0; g < num_groups; ++g)
            for (int o = 0; o < out_per_group; ++o)
                for (int i = 0; i < in_per_group; ++i)
                    weight(g * out_per_group + o, g * in_per_group + i) = next_weight(weights, end);
    }
    if (do_bias)
        for (int o = 0; o < out_channels_; ++o)
            bias(o) = next_weight(weights, end);
}

void Conv1x1::SetMaxBufferSize(int max_buffer_size)
{
    output.setZero(out_channels_, max_buffer_size);
}

void Conv1x1::process_(const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames)
{
    ProcessInto(input, num_frames, output.data(), output.rows());
}

void Conv1x1::ProcessInto(const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames, float* out,
                          long out_stride, const float* addend, long addend_stride) const
{
    const float* bias_ptr = do_bias ? bias.data() : nullptr;
    if (is_depthwise)
    {
        Eigen::Map<Eigen::MatrixXf, 0, Eigen::OuterStride<>> result(out, out_channels_, num_frames,
                                                                    Eigen::OuterStride<>(out_stride));
        if (addend != nullptr)
        {
            Eigen::Map<const Eigen::MatrixXf, 0, Eigen::OuterStride<>> base(addend, out_channels_, num_frames,
                                                                           Eigen::OuterStride<>(addend_stride));
            // out may be the addend itself. Each element reads only its own position, so the sum
            // works in place.
            result.array() = base.array() + input.leftCols(num_frames).array().colwise() * depthwise_weight.array();
        }
        else
            result.array() = input.leftCols(num_frames).array().colwise() * depthwise_weight.array();
        if (do_bias)
            result.colwise() += bias;
        return;
    }
    // The input's outer stride is passed on, so a column range of a larger matrix can be used
    // directly.
    const kernels::ProductTerm term = Term(input.data(), input.outerStride());
    kernels::accumulate_products(out, out_stride, out_channels_, num_frames, bias_ptr, addend, addend_stride, &term, 1);
}

kernels::ProductTerm Conv1x1::Term(const float* input, long input_stride) const
{
    // Only the dense form has a matrix to offer as a term.
    assert(!is_depthwise);
    return {weight.data(), in_channels_, input, input_stride};
}
} // namespace nam
