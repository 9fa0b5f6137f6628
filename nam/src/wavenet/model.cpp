/*
 * Defines the WaveNet model. The constructor validates each layer array and its links to its
 * neighbours, builds the arrays and the optional head, consumes one flat weight vector, and
 * computes the prewarm length. Each block copies the input into condition_input, optionally runs
 * the condition DSP to form condition_output, and runs the arrays in order. Every array after the
 * first takes the previous array's layer outputs and head outputs. The last array's head outputs
 * are scaled by head_scale and either passed through the head or written out directly.
 * SetMaxBufferSize sizes every buffer, and process splits overlong calls into chunks of that size.
 */
#include "model.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace nam::wavenet
{
namespace
{
// The output width is the head's out_channels when a head is used, otherwise the last array's
// head_size. Rejecting an empty list here comes before any call to back().
int output_channels(const std::vector<LayerArrayParams>& arrays, bool with_head,
                    const std::optional<HeadParams>& head_params)
{
    if (arrays.empty())
        throw std::runtime_error("WaveNet requires at least one layer array");
    if (with_head && head_params)
        return head_params->out_channels;
    return arrays.back().head_size;
}

// Shapes the processing relies on. A file that breaks them would otherwise make
// the model read or write outside its buffers.
void check_sizes(const LayerArrayParams& a, size_t i)
{
    bool positive = a.input_size > 0 && a.condition_size > 0 && a.channels > 0 && a.bottleneck > 0 &&
                    a.head_size > 0 && (!a.head1x1.active || a.head1x1.out_channels > 0);
    for (int k : a.kernel_sizes)
        positive = positive && k > 0;
    for (int d : a.dilations)
        positive = positive && d > 0;
    if (!positive)
        throw std::runtime_error("WaveNet layer array " + std::to_string(i) +
                                 ": sizes, kernel sizes and dilations must be positive");
}

// Checks three links for array i. Its input must match the model's in_channels (for the first
// array) or the previous array's channels. Without a condition DSP, the raw input serves as the
// condition, so condition_size must equal in_channels. Its head must accept the previous array's
// head_size, because those outputs seed its head_inputs.
void check_links(int in_channels, const std::vector<LayerArrayParams>& arrays, size_t i, bool has_condition_model)
{
    const LayerArrayParams& a = arrays[i];
    const std::string name = "WaveNet layer array " + std::to_string(i);
    const int expected_input = i == 0 ? in_channels : arrays[i - 1].channels;
    if (a.input_size != expected_input)
        throw std::runtime_error(name + ": input_size (" + std::to_string(a.input_size) + ") must be " +
                                 std::to_string(expected_input) +
                                 (i == 0 ? " (the model's in_channels)" : " (the preceding array's channels)"));
    if (!has_condition_model && a.condition_size != in_channels)
        throw std::runtime_error(name + ": condition_size (" + std::to_string(a.condition_size) +
                                 ") must equal the model's in_channels (" + std::to_string(in_channels) + ")");
    // This mirrors the head_rechannel input width chosen in LayerArray's constructor.
    const int head_inputs = a.head1x1.active ? a.head1x1.out_channels : a.bottleneck;
    if (i >= 1 && arrays[i - 1].head_size != head_inputs)
        throw std::runtime_error(name + ": its head takes " + std::to_string(head_inputs) +
                                 " channels but the preceding array's head_size is " +
                                 std::to_string(arrays[i - 1].head_size));
}
} // namespace

WaveNet::WaveNet(int in_channels_, const std::vector<LayerArrayParams>& layer_array_params, float head_scale_,
                 bool with_head, std::optional<HeadParams> head_params, std::vector<float> weights,
                 std::unique_ptr<DSP> condition_dsp_, double expected_sample_rate_)
    : DSP(in_channels_, output_channels(layer_array_params, with_head, head_params), expected_sample_rate_)
    , condition_dsp(std::move(condition_dsp_))
    , head_scale(head_scale_)
{
    // When a condition DSP exists, it reads the same input channels as the model.
    if (condition_dsp && condition_dsp->NumInputChannels() != in_channels)
        throw std::runtime_error("input channels of WaveNet (" + std::to_string(in_channels) +
                                 ") don't match input channels of condition DSP (" +
                                 std::to_string(condition_dsp->NumInputChannels()) + "!\n");
    if (with_head)
    {
        if (!head_params)
            throw std::runtime_error("WaveNet: with_head is true but head configuration is missing");
        if (head_params->in_channels != layer_array_params.back().head_size)
            throw std::runtime_error("WaveNet head in_channels (" + std::to_string(head_params->in_channels) +
                                     ") must match last layer array head_size (" +
                                     std::to_string(layer_array_params.back().head_size) + ")");
        head = std::make_unique<detail::Head>(*head_params);
    }
    else if (head_params)
        throw std::runtime_error("WaveNet: head configuration provided but with_head is false");

    for (size_t i = 0; i < layer_array_params.size(); ++i)
    {
        const LayerArrayParams& params = layer_array_params[i];
        if (condition_dsp && params.condition_size != condition_dsp->NumOutputChannels())
            throw std::runtime_error("condition_size of layer " + std::to_string(i) + " (" +
                                     std::to_string(params.condition_size) +
                                     ") doesn't match output channels of condition DSP (" +
                                     std::to_string(condition_dsp->NumOutputChannels()) + "!\n");
        check_sizes(params, i);
        layer_arrays.push_back(std::make_unique<detail::LayerArray>(params));
        // A later array must also have channels equal to the previous head_size.
        if (i >= 1 && params.channels != layer_array_params[i - 1].head_size)
            throw std::runtime_error("channels of layer " + std::to_string(i) + " (" + std::to_string(params.channels) +
                                     ") doesn't match head_size of preceding layer (" +
                                     std::to_string(layer_array_params[i - 1].head_size) + "!\n");
        check_links(in_channels, layer_array_params, i, condition_dsp != nullptr);
    }
    set_weights_(weights);

    // Without a condition DSP the count starts at 1. For one array with field 6 and a head with
    // field 3, the total is 1 + 6 + 2 = 9.
    long samples = condition_dsp ? condition_dsp->GetPrewarmSamples() : 1;
    for (const auto& array : layer_arrays)
        samples += array->get_receptive_field();
    if (head)
        samples += head->receptive_field() - 1;
    prewarm_samples = static_cast<int>(samples);
}

WaveNet::~WaveNet() = default;

// Arrays take their weights first, then the head. Exactly one value must remain afterwards, and it
// becomes head_scale. Example: when the parts consume 100 values, 101 weights set head_scale to
// weights[100]. 100 weights throw "too few", and 102 throw "assigned 101 of 102". Running out
// inside a part surfaces as std::out_of_range and is reported as too few.
void WaveNet::set_weights_(std::vector<float>& weights)
{
    const WeightIterator begin = weights.cbegin();
    const WeightIterator end = weights.cend();
    WeightIterator it = begin;
    const auto too_few = [&]() {
        return std::runtime_error("Weight mismatch: provided " + std::to_string(weights.size()) +
                                  " weights, but the model expects more.");
    };
    try
    {
        for (auto& array : layer_arrays)
            array->set_weights_(it, end);
        if (head)
            head->set_weights_(it, end);
    }
    catch (const std::out_of_range&)
    {
        throw too_few();
    }
    if (it == end)
        throw too_few();
    head_scale = *it++;
    if (it != end)
        throw std::runtime_error("Weight mismatch: assigned " + std::to_string(it - begin) + " weights, but " +
                                 std::to_string(weights.size()) + " were provided.");
}

void WaveNet::SetPrewarmOnReset(bool prewarm)
{
    // Applies the setting to both this model and its condition DSP so they prewarm together.
    DSP::SetPrewarmOnReset(prewarm);
    if (condition_dsp)
        condition_dsp->SetPrewarmOnReset(prewarm);
}

void WaveNet::SetMaxBufferSize(int max_buffer_size_)
{
    DSP::SetMaxBufferSize(max_buffer_size_);
    const int n = max_buffer_size_;
    // The chunk pointer arrays are sized here so that process never allocates while splitting long
    // calls.
    chunk_inputs.assign(static_cast<size_t>(in_channels), nullptr);
    chunk_outputs.assign(static_cast<size_t>(out_channels), nullptr);
    condition_input.setZero(in_channels, n);
    if (condition_dsp)
    {
        condition_dsp->SetMaxBufferSize(n);
        const int cond_in = condition_dsp->NumInputChannels();
        const int cond_out = condition_dsp->NumOutputChannels();
        condition_output.setZero(cond_out, n);
        // The condition DSP works on per-channel float arrays. Its pointer tables are rebuilt
        // after assign because assign replaces the vectors the old pointers addressed.
        condition_dsp_input.assign(static_cast<size_t>(cond_in), std::vector<float>(static_cast<size_t>(n), 0.0f));
        condition_dsp_output.assign(static_cast<size_t>(cond_out), std::vector<float>(static_cast<size_t>(n), 0.0f));
        condition_dsp_input_ptrs.clear();
        condition_dsp_output_ptrs.clear();
        for (auto& channel : condition_dsp_input)
            condition_dsp_input_ptrs.push_back(channel.data());
        for (auto& channel : condition_dsp_output)
            condition_dsp_output_ptrs.push_back(channel.data());
    }
    else
        condition_output.setZero(in_channels, n);
    for (auto& array : layer_arrays)
        array->SetMaxBufferSize(n);
    if (head)
    {
        head->SetMaxBufferSize(n);
        // head_input takes its row count from the last array's head outputs, which the constructor
        // checks against the head's in_channels.
        head_input.setZero(layer_arrays.back()->GetHeadOutputs().rows(), n);
    }
}

// A count of 1 changes nothing. Counts below 1, or any model with a condition DSP, are refused.
// Otherwise every dilation and the prewarm length are multiplied by count, and already-sized
// buffers are sized again at the current size.
bool WaveNet::InterleaveSignals(int count)
{
    if (count == 1)
        return true;
    if (count < 1 || condition_dsp)
        return false;
    for (auto& array : layer_arrays)
        array->scale_dilations(count);
    if (head)
        head->scale_dilations(count);
    prewarm_samples *= count;
    if (max_buffer_size > 0)
        SetMaxBufferSize(max_buffer_size);
    return true;
}

// num_frames must not exceed the prepared buffer size. process_block is called only with blocks
// that fit.
void WaveNet::_set_condition_array(float** input, int num_frames)
{
    for (int c = 0; c < in_channels; ++c)
        condition_input.row(c).head(num_frames) = Eigen::Map<const Eigen::RowVectorXf>(input[c], num_frames);
}

void WaveNet::_process_condition(int num_frames)
{
    // Without a condition DSP, the condition is simply the raw input.
    if (!condition_dsp)
    {
        condition_output.leftCols(num_frames) = condition_input.leftCols(num_frames);
        return;
    }
    // The constructor ensures NumInputChannels equals in_channels, so every row read here exists
    // in condition_input.
    for (int c = 0; c < condition_dsp->NumInputChannels(); ++c)
        Eigen::Map<Eigen::RowVectorXf>(condition_dsp_input[static_cast<size_t>(c)].data(), num_frames) =
            condition_input.row(c).head(num_frames);
    condition_dsp->process(condition_dsp_input_ptrs.data(), condition_dsp_output_ptrs.data(), num_frames);
    for (int c = 0; c < condition_dsp->NumOutputChannels(); ++c)
        condition_output.row(c).head(num_frames) =
            Eigen::Map<const Eigen::RowVectorXf>(condition_dsp_output[static_cast<size_t>(c)].data(), num_frames);
}

void WaveNet::process(float** input, float** output, int num_frames)
{
    if (num_frames < 1)
        return;
    if (num_frames > max_buffer_size)
    {
        if (max_buffer_size < 1)
            SetMaxBufferSize(num_frames); // used before Reset: size it (this allocates)
        else
        {
            // Longer than prepared: run it in prepared-size pieces rather than overrun the buffers.
            std::vector<float*>& in_ptrs = chunk_inputs;
            std::vector<float*>& out_ptrs = chunk_outputs;
            // With max_buffer_size 64 and 150 frames, the pieces start at 0, 64 and 128 with
            // lengths 64, 64 and 22.
            for (int start = 0; start < num_frames; start += max_buffer_size)
            {
                for (int c = 0; c < in_channels; ++c)
                    in_ptrs[static_cast<size_t>(c)] = input[c] + start;
                for (int c = 0; c < out_channels; ++c)
                    out_ptrs[static_cast<size_t>(c)] = output[c] + start;
                process_block(in_ptrs.data(), out_ptrs.data(), std::min(max_buffer_size, num_frames - start));
            }
            return;
        }
    }
    process_block(input, output, num_frames);
}

void WaveNet::process_block(float** input, float** output, int num_frames)
{
    const int n = num_frames;
    _set_condition_array(input, n);
    _process_condition(n);
    for (size_t i = 0; i < layer_arrays.size(); ++i)
    {
        // The first array takes the raw input as its signal and condition_output as its condition.
        // Later arrays take the previous array's layer outputs and head sums.
        if (i == 0)
            layer_arrays[0]->Process(condition_input, condition_output, n);
        else
            layer_arrays[i]->Process(layer_arrays[i - 1]->GetLayerOutputs(), condition_output,
                                     layer_arrays[i - 1]->GetHeadOutputs(), n);
    }
    const Eigen::MatrixXf& last = layer_arrays.back()->GetHeadOutputs();
    if (head)
    {
        // head_scale is applied before the head runs, and on the no-head branch it scales the
        // output directly.
        head_input.leftCols(n) = head_scale * last.leftCols(n);
        head->process(head_input, n);
        const Eigen::MatrixXf& result = head->GetOutput();
        for (int c = 0; c < out_channels; ++c)
            Eigen::Map<Eigen::RowVectorXf>(output[c], n) = result.row(c).head(n);
    }
    else
    {
        for (int c = 0; c < out_channels; ++c)
            Eigen::Map<Eigen::RowVectorXf>(output[c], n) = head_scale * last.row(c).head(n);
    }
}

std::unique_ptr<DSP> WaveNetConfig::create(std::vector<float> weights, double sample_rate)
{
    // Moving condition_dsp out of the config leaves the config's pointer empty, so a second create
    // call builds a model without a condition DSP.
    return std::make_unique<WaveNet>(in_channels, layer_array_params, head_scale, with_head, head_params,
                                     std::move(weights), std::move(condition_dsp), sample_rate);
}
} // namespace nam::wavenet
