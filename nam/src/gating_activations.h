// Two-input activations of gated and blended WaveNet layers. The input has 2C rows:
// the signal in rows 0..C-1 and the gate (or blend) in rows C..2C-1.
#pragma once

#include "activations.h"

#include <Eigen/Dense>
#include <memory>

namespace nam::gating_activations
{
using activations::Activation;

class GatingActivation
{
public:
    GatingActivation(std::shared_ptr<Activation> input_activation, std::shared_ptr<Activation> gating_activation,
                     int num_channels);
    // output column j = act(signal j) * gate_act(gate j). Output may be the top rows
    // of input.
    template <typename In, typename Out>
    void apply(const In& input, Out&& output)
    {
        for (long j = 0; j < input.cols(); ++j)
        {
            input_scratch = input.col(j).head(num_channels);
            gate_scratch = input.col(j).segment(num_channels, num_channels);
            input_activation->apply(input_scratch);
            gating_activation->apply(gate_scratch);
            output.col(j) = input_scratch.cwiseProduct(gate_scratch);
        }
    }

    std::shared_ptr<Activation> input_activation;
    std::shared_ptr<Activation> gating_activation;
    int num_channels;

private:
    Eigen::MatrixXf input_scratch;
    Eigen::MatrixXf gate_scratch;
};

class BlendingActivation
{
public:
    BlendingActivation(std::shared_ptr<Activation> input_activation, std::shared_ptr<Activation> blending_activation,
                       int num_channels);
    // output column j = alpha * act(signal) + (1 - alpha) * signal, alpha = blend_act(blend).
    template <typename In, typename Out>
    void apply(const In& input, Out&& output)
    {
        for (long j = 0; j < input.cols(); ++j)
        {
            raw_scratch = input.col(j).head(num_channels);
            activated_scratch = raw_scratch;
            alpha_scratch = input.col(j).segment(num_channels, num_channels);
            input_activation->apply(activated_scratch);
            blending_activation->apply(alpha_scratch);
            output.col(j) = (alpha_scratch.array() * activated_scratch.array() +
                             (1.0f - alpha_scratch.array()) * raw_scratch.array())
                                .matrix();
        }
    }

    std::shared_ptr<Activation> input_activation;
    std::shared_ptr<Activation> blending_activation;
    int num_channels;

private:
    Eigen::MatrixXf raw_scratch;
    Eigen::MatrixXf activated_scratch;
    Eigen::MatrixXf alpha_scratch;
};
} // namespace nam::gating_activations
