/*
 * Builds and runs a ConvNet: a chain of kernel-2 dilated convolution blocks, each followed by
 * optional batch norm and an activation, then a linear head. The constructor reads the flat weight
 * list block by block and then the head, and throws if weights run out or are left over. process
 * splits blocks longer than the prepared size into pieces. Each piece passes through the Buffer
 * input history, the blocks in order, the block_vals history and the head, after which the history
 * advances.
 */
#include "convnet.h"

#include "builtin_parsers.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace nam::convnet
{
namespace
{
const char* const kWeightMismatch = "Didn't touch all the weights when initializing ConvNet";

float next_weight(WeightIterator& it, WeightIterator end)
{
    if (it == end)
        throw std::runtime_error(kWeightMismatch);
    return *it++;
}
} // namespace

BatchNorm::BatchNorm(int dim, WeightIterator& weights, WeightIterator end)
{
    Eigen::VectorXf mean(dim), variance(dim), weight(dim), bias(dim);
    // Per channel the order is mean, variance, weight and bias, followed by a single eps.
    for (Eigen::VectorXf* v : {&mean, &variance, &weight, &bias})
        for (int i = 0; i < dim; ++i)
            (*v)(i) = next_weight(weights, end);
    const float eps = next_weight(weights, end);
    // Folded into y = scale * x + loc. For example, mean 1, variance 3, eps 1, weight 2 and bias 0
    // give scale 1 and loc -1.
    scale = weight.array() / (eps + variance.array()).sqrt();
    loc = bias.array() - scale.array() * mean.array();
}

void BatchNorm::process_(Eigen::Ref<Eigen::MatrixXf> x) const
{
    x.array().colwise() *= scale.array();
    x.colwise() += loc;
}

void ConvNetBlock::set_weights_(int in_channels, int out_channels, int dilation, bool batchnorm_,
                                const activations::ActivationConfig& activation_config, int groups,
                                WeightIterator& weights, WeightIterator end)
{
    batchnorm = batchnorm_;
    try
    {
        // The kernel size is fixed at 2, and the convolution's bias is left out when batch norm
        // supplies the shift. An std::out_of_range thrown while sizing or filling is rethrown as
        // the weight-mismatch error.
        conv.set_size_and_weights_(in_channels, out_channels, 2, dilation, !batchnorm, groups, weights, end);
    }
    catch (const std::out_of_range&)
    {
        throw std::runtime_error(kWeightMismatch);
    }
    if (batchnorm)
        batchnorm_values = BatchNorm(out_channels, weights, end);
    activation = activations::Activation::get_activation(activation_config);
    // A null activation is rejected here, so Process can call it without a check.
    if (!activation)
        throw std::runtime_error("Unsupported activation for a ConvNet block");
}

void ConvNetBlock::SetMaxBufferSize(int max_buffer_size)
{
    conv.SetMaxBufferSize(max_buffer_size);
    output.setZero(conv.get_out_channels(), max_buffer_size);
}

void ConvNetBlock::Process(const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames)
{
    // The convolution writes straight into this block's output; batch norm and the activation then
    // act in place on the first num_frames columns.
    conv.ProcessInto(input, num_frames, output.data(), output.rows());
    if (batchnorm)
        batchnorm_values.process_(output.leftCols(num_frames));
    activation->apply(output.leftCols(num_frames));
}

_Head::_Head(int in_channels, int out_channels, WeightIterator& weights, WeightIterator end)
    : weight(out_channels, in_channels)
    , bias(out_channels)
{
    // Head weights are read row by row (output, then input), followed by one bias per output.
    for (int o = 0; o < out_channels; ++o)
        for (int i = 0; i < in_channels; ++i)
            weight(o, i) = next_weight(weights, end);
    for (int o = 0; o < out_channels; ++o)
        bias(o) = next_weight(weights, end);
}

void _Head::process_(const Eigen::Ref<const Eigen::MatrixXf>& input, Eigen::MatrixXf& output, int num_frames) const
{
    // noalias writes the product straight into output with no temporary; input and output are
    // distinct matrices.
    output.leftCols(num_frames).noalias() = weight * input.leftCols(num_frames);
    output.leftCols(num_frames).colwise() += bias;
}

namespace
{
int largest_dilation(const std::vector<int>& dilations)
{
    if (dilations.empty())
        throw std::runtime_error("ConvNet: dilations must not be empty");
    for (int d : dilations)
        if (d < 1)
            throw std::runtime_error("ConvNet: dilations must be positive");
    // The largest dilation is handed to the Buffer base.
    return *std::max_element(dilations.begin(), dilations.end());
}
} // namespace

ConvNet::ConvNet(int in_channels_, int out_channels_, int channels_, const std::vector<int>& dilations,
                 bool batchnorm, const activations::ActivationConfig& activation, const std::vector<float>& weights,
                 double expected_sample_rate_, int groups)
    : Buffer(in_channels_, out_channels_, largest_dilation(dilations), expected_sample_rate_)
    , channels(channels_)
{
    if (channels < 1)
        throw std::runtime_error("ConvNet: channels must be positive");
    WeightIterator it = weights.cbegin();
    const WeightIterator end = weights.cend();
    blocks.resize(dilations.size());
    // Prewarm is 1 plus the sum of the dilations, since each kernel-2 block reaches back its
    // dilation. For example, dilations 1, 2, 4 give 8.
    long samples = 1;
    for (size_t b = 0; b < dilations.size(); ++b)
    {
        // The first block takes the model's input channels; every later block maps channels to
        // channels.
        blocks[b].set_weights_(b == 0 ? in_channels : channels, channels, dilations[b], batchnorm, activation, groups,
                               it, end);
        samples += dilations[b];
    }
    block_vals.setZero(channels, 1);
    head = _Head(channels, out_channels, it, end);
    // Leftover weights are an error too, so the file must match this layout exactly.
    if (it != end)
        throw std::runtime_error(kWeightMismatch);
    prewarm_samples = static_cast<int>(samples);
}

void ConvNet::SetMaxBufferSize(int max_buffer_size_)
{
    Buffer::SetMaxBufferSize(max_buffer_size_);
    for (ConvNetBlock& block : blocks)
        block.SetMaxBufferSize(max_buffer_size_);
    block_input.setZero(in_channels, max_buffer_size_);
    head_output.setZero(out_channels, max_buffer_size_);
    // The pointer arrays are sized here, so the chunked path in process allocates nothing.
    chunk_inputs.assign(static_cast<size_t>(in_channels), nullptr);
    chunk_outputs.assign(static_cast<size_t>(out_channels), nullptr);
    if (!input_buffers.empty())
        block_vals.setZero(channels, static_cast<long>(input_buffers[0].size()));
}

void ConvNet::_update_buffers_(float** input, int num_frames)
{
    Buffer::_update_buffers_(input, num_frames);
    const long length = input_buffers.empty() ? 0 : static_cast<long>(input_buffers[0].size());
    // Reallocates only when the Buffer base has changed the history length.
    if (block_vals.rows() != channels || block_vals.cols() != length)
        block_vals.setZero(channels, length);
}

void ConvNet::process(float** input, float** output, int num_frames)
{
    const int n = num_frames;
    if (n < 1)
        return;
    if (n > max_buffer_size)
    {
        if (max_buffer_size < 1)
            SetMaxBufferSize(n); // used before Reset: size it (this allocates)
        else
        {
            // Longer than prepared: run it in prepared-size pieces rather than overrun the buffers.
            for (int start = 0; start < n; start += max_buffer_size)
            {
                for (int c = 0; c < in_channels; ++c)
                    chunk_inputs[static_cast<size_t>(c)] = input[c] + start;
                for (int c = 0; c < out_channels; ++c)
                    chunk_outputs[static_cast<size_t>(c)] = output[c] + start;
                process_block(chunk_inputs.data(), chunk_outputs.data(), std::min(max_buffer_size, n - start));
            }
            return;
        }
    }
    process_block(input, output, n);
}

void ConvNet::process_block(float** input, float** output, int num_frames)
{
    const int n = num_frames;
    _update_buffers_(input, n);
    // The new frames are copied from the input history at the current offset into contiguous
    // block_input for the first block.
    for (int c = 0; c < in_channels; ++c)
        block_input.row(c).head(n) =
            Eigen::Map<const Eigen::RowVectorXf>(input_buffers[static_cast<size_t>(c)].data() + input_buffer_offset, n);
    for (size_t b = 0; b < blocks.size(); ++b)
    {
        if (b == 0)
            blocks[b].Process(block_input, n);
        else
            blocks[b].Process(blocks[b - 1].GetOutput(n), n);
    }
    // The last block's output is stored at the same offset as the input history, and the head
    // reads it from there.
    block_vals.middleCols(input_buffer_offset, n) = blocks.back().GetOutput(n);
    head.process_(block_vals.middleCols(input_buffer_offset, n), head_output, n);
    for (int c = 0; c < out_channels; ++c)
        Eigen::Map<Eigen::RowVectorXf>(output[c], n) = head_output.row(c).head(n);
    // The history advances only after the head has read this block.
    _advance_input_buffer_(n);
}

std::unique_ptr<DSP> ConvNetConfig::create(std::vector<float> weights, double sample_rate)
{
    return std::make_unique<ConvNet>(in_channels, out_channels, channels, dilations, batchnorm, activation, weights,
                                     sample_rate, groups);
}

std::unique_ptr<ConvNetConfig> parse_config_json(const nlohmann::json& config)
{
    auto result = std::make_unique<ConvNetConfig>();
    result->channels = config.at("channels").get<int>();
    result->dilations = config.at("dilations").get<std::vector<int>>();
    result->batchnorm = config.at("batchnorm").get<bool>();
    result->activation = activations::ActivationConfig::from_json(config.at("activation"));
    // groups, in_channels and out_channels are optional and default to 1.
    result->groups = config.value("groups", 1);
    result->in_channels = config.value("in_channels", 1);
    result->out_channels = config.value("out_channels", 1);
    return result;
}

std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double /*sample_rate*/)
{
    return parse_config_json(config);
}

// This static object registers the parser under "ConvNet" when the program loads.
ConfigParserHelper parser_registration("ConvNet", create_config);
} // namespace nam::convnet
