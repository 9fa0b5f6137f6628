/*
 * Runs a stack of layers between an input rechannel 1x1 and a head rechannel conv. rechannel
 * writes into the first layer's input slot, and each layer writes its residual output into the
 * next layer's input slot. The last layer writes into layer_outputs, which the next array reads.
 * Every layer adds into the shared head_inputs, which head_rechannel then consumes. The two
 * Process overloads differ only in whether head_inputs starts at zero or is seeded from a
 * preceding array's head outputs. Weights are read as rechannel, then the layers in order, then
 * head_rechannel.
 */
#include "model.h"

#include <cassert>

namespace nam::wavenet::detail
{
// head_rechannel's input width must equal what each layer adds to head_inputs: head1x1's outputs
// when that is active, otherwise bottleneck.
LayerArray::LayerArray(const LayerArrayParams& p)
    : rechannel(p.input_size, p.channels, false, 1)
    , head_rechannel(p.head1x1.active ? p.head1x1.out_channels : p.bottleneck, p.head_size, p.head_kernel_size,
                     p.head_bias ? 1 : 0, 1, 1)
    , head_input_channels(p.head1x1.active ? p.head1x1.out_channels : p.bottleneck)
    , channels(p.channels)
{
    for (size_t i = 0; i < p.num_layers(); ++i)
        layers.push_back(std::make_unique<Layer>(p.layer(i)));
}

void LayerArray::set_weights_(WeightIterator& weights, WeightIterator end)
{
    rechannel.set_weights_(weights, end);
    for (auto& layer : layers)
        layer->set_weights_(weights, end);
    head_rechannel.set_weights_(weights, end);
}

void LayerArray::SetMaxBufferSize(int max_buffer_size)
{
    rechannel.SetMaxBufferSize(max_buffer_size);
    for (auto& layer : layers)
        layer->SetMaxBufferSize(max_buffer_size);
    // The two layer_inputs buffers are scratch space used alternately when a layer exposes no
    // input slot.
    for (auto& inputs : layer_inputs)
        inputs.setZero(channels, max_buffer_size);
    layer_outputs.setZero(channels, max_buffer_size);
    head_inputs.setZero(head_input_channels, max_buffer_size);
    head_rechannel.SetMaxBufferSize(max_buffer_size);
}

void LayerArray::Process(const Eigen::Ref<const Eigen::MatrixXf>& input,
                         const Eigen::Ref<const Eigen::MatrixXf>& condition, int num_frames)
{
    head_inputs.leftCols(num_frames).setZero();
    ProcessInner(input, condition, num_frames);
}

void LayerArray::Process(const Eigen::Ref<const Eigen::MatrixXf>& input,
                         const Eigen::Ref<const Eigen::MatrixXf>& condition,
                         const Eigen::Ref<const Eigen::MatrixXf>& given_head_inputs, int num_frames)
{
    head_inputs.leftCols(num_frames) = given_head_inputs.leftCols(num_frames);
    ProcessInner(input, condition, num_frames);
}

void LayerArray::ProcessInner(const Eigen::Ref<const Eigen::MatrixXf>& input,
                              const Eigen::Ref<const Eigen::MatrixXf>& condition, int num_frames)
{
    const int n = num_frames;
    // Each layer's input is computed straight into its own history where it can be.
    const auto input_of = [&](size_t i) {
        float* slot = i < layers.size() ? layers[i]->InputSlot(n) : layer_outputs.data();
        return slot != nullptr ? slot : layer_inputs[i % 2].data();
    };
    float* layer_input = input_of(0);
    // The stride passed is channels, so every buffer holds contiguous columns of channels rows;
    // the Map on the following lines relies on that layout.
    rechannel.ProcessInto(input, n, layer_input, channels);
    for (size_t i = 0; i < layers.size(); ++i)
    {
        assert(layers[i]->get_head_channels() == head_input_channels);
        float* next_input = input_of(i + 1);
        const Eigen::Map<const Eigen::MatrixXf> this_input(layer_input, channels, n);
        layers[i]->Process(this_input, condition, head_inputs, next_input, channels, n);
        // The destination just written becomes the next layer's input, with no copy.
        layer_input = next_input;
    }
    head_rechannel.Process(head_inputs, n);
}

void LayerArray::scale_dilations(int factor)
{
    for (auto& layer : layers)
        layer->scale_dilation(factor);
    head_rechannel.scale_dilation(factor);
}

long LayerArray::get_receptive_field() const
{
    // For layers with kernel 3 and dilations 1 and 2, and a head kernel of 1, the sum is 2 + 4 =
    // 6, so the field is 6 − 1 + 1 = 6.
    long field = 0;
    for (const auto& layer : layers)
        field += static_cast<long>(layer->get_dilation()) * (layer->get_kernel_size() - 1);
    return field - 1 + head_rechannel.get_kernel_size();
}
} // namespace nam::wavenet::detail
