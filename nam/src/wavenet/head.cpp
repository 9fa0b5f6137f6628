/*
 * Runs a post-stack head: a chain of convolutions, each preceded by its own activation. The
 * constructor checks the sizes and builds the chain so that the first conv takes in_channels, the
 * last emits out_channels and any in between use channels. In process, the activation is applied
 * in place to the current signal, the conv reads that signal, and the conv's output becomes the
 * next signal. Weights, buffer sizes and dilation scaling are passed to each conv in chain order.
 */
#include "model.h"

#include <stdexcept>

namespace nam::wavenet::detail
{
Head::Head(const HeadParams& p)
    : in_channels(p.in_channels)
    , out_channels(p.out_channels)
{
    if (p.kernel_sizes.empty())
        throw std::runtime_error("WaveNet Head: kernel_sizes must be non-empty");
    for (int k : p.kernel_sizes)
        if (k < 1)
            throw std::runtime_error("WaveNet Head: kernel_sizes entries must be >= 1");
    if (p.in_channels <= 0 || p.channels <= 0 || p.out_channels <= 0)
        throw std::runtime_error("WaveNet Head: channel counts must be positive");
    const size_t count = p.kernel_sizes.size();
    convs.resize(count);
    for (size_t i = 0; i < count; ++i)
    {
        // For kernel_sizes {3, 1}, conv 0 maps in_channels to channels with kernel 3, and conv 1
        // maps channels to out_channels with kernel 1. With a single entry, that one conv maps
        // in_channels straight to out_channels.
        const int conv_in = i == 0 ? p.in_channels : p.channels;
        const int conv_out = i + 1 == count ? p.out_channels : p.channels;
        convs[i].set_size_(conv_in, conv_out, p.kernel_sizes[i], true, 1, 1);
        auto activation = activations::Activation::get_activation(p.activation);
        if (!activation)
            throw std::runtime_error("WaveNet Head: unsupported activation for post-stack head");
        activations_.push_back(std::move(activation));
    }
}

void Head::set_weights_(WeightIterator& weights, WeightIterator end)
{
    for (auto& conv : convs)
        conv.set_weights_(weights, end);
}

void Head::SetMaxBufferSize(int max_buffer_size)
{
    for (auto& conv : convs)
        conv.SetMaxBufferSize(max_buffer_size);
}

void Head::process(Eigen::MatrixXf& input, int num_frames)
{
    Eigen::MatrixXf* signal = &input;
    for (size_t k = 0; k < convs.size(); ++k)
    {
        // On the first pass the signal is the caller's input matrix, so the caller's first
        // num_frames columns are overwritten with their activated values.
        activations_[k]->apply(signal->leftCols(num_frames));
        convs[k].Process(*signal, num_frames);
        // The result stays in the last conv's output buffer; nothing is copied out here.
        signal = &convs[k].GetOutput();
    }
}

void Head::scale_dilations(int factor)
{
    for (auto& conv : convs)
        conv.scale_dilation(factor);
}

long Head::receptive_field() const
{
    // Dilation is not counted here. For kernels {3, 1} the field is 1 + 2 + 0 = 3.
    long field = 1;
    for (const auto& conv : convs)
        field += conv.get_kernel_size() - 1;
    return field;
}
} // namespace nam::wavenet::detail
