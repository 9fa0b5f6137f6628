// Per-frame linear map between channel sets, with optional groups and bias.
#pragma once

#include "conv1d.h"

#include <Eigen/Dense>

namespace nam
{
class Conv1x1
{
public:
    Conv1x1() = default;
    Conv1x1(int in_channels, int out_channels, bool do_bias, int groups);

    void set_weights_(WeightIterator& weights, WeightIterator end);
    void SetMaxBufferSize(int max_buffer_size);
    void process_(const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames);
    // out = addend (when given) + this map of input, written to out (column stride
    // out_stride); out may be the addend itself.
    void ProcessInto(const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames, float* out, long out_stride,
                     const float* addend = nullptr, long addend_stride = 0) const;
    // The dense product as a kernel term on the given input (dense form only).
    kernels::ProductTerm Term(const float* input, long input_stride) const;
    const Eigen::MatrixXf& GetOutput() const { return output; }
    Eigen::MatrixXf& GetOutput() { return output; }

    int get_in_channels() const { return in_channels_; }
    int get_out_channels() const { return out_channels_; }
    bool is_depthwise_() const { return is_depthwise; }
    bool has_bias() const { return do_bias; }

private:
    Eigen::MatrixXf weight;
    Eigen::VectorXf depthwise_weight;
    bool is_depthwise = false;
    int channels = 0;
    Eigen::VectorXf bias;
    int num_groups = 1;
    Eigen::MatrixXf output;
    bool do_bias = false;
    int in_channels_ = 0;
    int out_channels_ = 0;
};
} // namespace nam
