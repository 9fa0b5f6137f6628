/*
 * Checks the channel count and preallocates the single-column scratch buffers that the apply
 * templates reuse for each column.
 */
#include "gating_activations.h"

#include <stdexcept>

namespace nam::gating_activations
{
GatingActivation::GatingActivation(std::shared_ptr<Activation> input_activation_,
                                   std::shared_ptr<Activation> gating_activation_, int num_channels_)
    : input_activation(std::move(input_activation_))
    , gating_activation(std::move(gating_activation_))
    , num_channels(num_channels_)
{
    // A zero or negative count would make the head and segment splits of the 2C-row input
    // meaningless, so it is rejected at construction.
    if (num_channels <= 0)
        throw std::invalid_argument("GatingActivation: number of input channels must be positive");
    // Each scratch is num_channels x 1 and is overwritten column by column in apply, so apply does
    // not allocate.
    input_scratch.setZero(num_channels, 1);
    gate_scratch.setZero(num_channels, 1);
}

BlendingActivation::BlendingActivation(std::shared_ptr<Activation> input_activation_,
                                       std::shared_ptr<Activation> blending_activation_, int num_channels_)
    : input_activation(std::move(input_activation_))
    , blending_activation(std::move(blending_activation_))
    , num_channels(num_channels_)
{
    if (num_channels <= 0)
        throw std::invalid_argument("BlendingActivation: number of input channels must be positive");
    raw_scratch.setZero(num_channels, 1);
    activated_scratch.setZero(num_channels, 1);
    alpha_scratch.setZero(num_channels, 1);
}
} // namespace nam::gating_activations
