// The general WaveNet: layer arrays of dilated convolution layers on a residual
// stream, whose head contributions are summed, projected and scaled.
#pragma once

#include "activations.h"
#include "conv1d.h"
#include "conv1x1.h"
#include "film.h"
#include "gating_activations.h"
#include "nam/dsp.h"
#include "nam/get_dsp.h"
#include "params.h"

#include <Eigen/Dense>
#include <memory>
#include <optional>
#include <vector>

namespace nam::wavenet
{
namespace detail
{
class Layer
{
public:
    explicit Layer(const LayerParams& params);
    void set_weights_(WeightIterator& weights, WeightIterator end);
    void SetMaxBufferSize(int max_buffer_size);
    // Writes the next layer's input to out (channels rows, column stride out_stride) and
    // adds this layer's contribution to its array's head inputs (first num_frames columns).
    void Process(const Eigen::Ref<const Eigen::MatrixXf>& input, const Eigen::Ref<const Eigen::MatrixXf>& condition,
                 Eigen::MatrixXf& head_inputs, float* out, long out_stride, int num_frames);
    // Where this layer's next input is best written (channels rows, column stride
    // channels): its own history, so that it is not copied there; null when its input
    // history holds something else.
    float* InputSlot(int num_frames);
    int get_head_channels() const { return head1x1 ? head1x1->get_out_channels() : bottleneck; }
    int get_channels() const { return channels; }
    int get_kernel_size() const { return conv.get_kernel_size(); }
    int get_dilation() const { return conv.get_dilation(); }
    void scale_dilation(int factor) { conv.scale_dilation(factor); }

private:
    // The layer 1x1 of the activated z, added to the input: the next layer's input.
    void finish_residual(const Eigen::Ref<const Eigen::MatrixXf>& input, const Eigen::Ref<const Eigen::MatrixXf>& condition,
                         float* out, long out_stride, int num_frames);

    Conv1D conv;
    Conv1x1 input_mixin;
    std::unique_ptr<Conv1x1> layer1x1;
    std::unique_ptr<Conv1x1> head1x1;
    Eigen::MatrixXf z;
    Eigen::MatrixXf head_output;
    std::shared_ptr<activations::Activation> activation;
    GatingMode gating_mode;
    int channels;
    int bottleneck;
    bool head_is_z;
    std::unique_ptr<gating_activations::GatingActivation> gating_activation;
    std::unique_ptr<gating_activations::BlendingActivation> blending_activation;
    std::unique_ptr<FiLM> conv_pre_film;
    std::unique_ptr<FiLM> conv_post_film;
    std::unique_ptr<FiLM> input_mixin_pre_film;
    std::unique_ptr<FiLM> input_mixin_post_film;
    std::unique_ptr<FiLM> activation_pre_film;
    std::unique_ptr<FiLM> activation_post_film;
    std::unique_ptr<FiLM> layer1x1_post_film;
    std::unique_ptr<FiLM> head1x1_post_film;
    // conv and input mixin can write z in one pass (no FiLM between them and z).
    bool fused_input = false;
    // ... and the fast tanh of z and its adding to the head inputs are one pass.
    bool fused_activation = false;
};

class LayerArray
{
public:
    explicit LayerArray(const LayerArrayParams& params);
    void set_weights_(WeightIterator& weights, WeightIterator end);
    void SetMaxBufferSize(int max_buffer_size);
    // Starts from zero head inputs.
    void Process(const Eigen::Ref<const Eigen::MatrixXf>& input, const Eigen::Ref<const Eigen::MatrixXf>& condition,
                 int num_frames);
    // Starts from the given head inputs (the preceding array's head output).
    void Process(const Eigen::Ref<const Eigen::MatrixXf>& input, const Eigen::Ref<const Eigen::MatrixXf>& condition,
                 const Eigen::Ref<const Eigen::MatrixXf>& head_inputs, int num_frames);
    const Eigen::MatrixXf& GetLayerOutputs() const { return layer_outputs; }
    const Eigen::MatrixXf& GetHeadOutputs() const { return head_rechannel.GetOutput(); }
    long get_receptive_field() const;
    int get_head_kernel_size() const { return head_rechannel.get_kernel_size(); }
    // Every convolution over time looks `factor` times as far back.
    void scale_dilations(int factor);

private:
    void ProcessInner(const Eigen::Ref<const Eigen::MatrixXf>& input,
                      const Eigen::Ref<const Eigen::MatrixXf>& condition, int num_frames);

    Conv1x1 rechannel;
    std::vector<std::unique_ptr<Layer>> layers;
    // A layer's input when it cannot be written into the layer's own history.
    Eigen::MatrixXf layer_inputs[2];
    Eigen::MatrixXf layer_outputs;
    Eigen::MatrixXf head_inputs;
    Conv1D head_rechannel;
    int head_input_channels;
    int channels;
};

// The post-stack head: activation then convolution, for each of its convolutions.
class Head
{
public:
    explicit Head(const HeadParams& params);
    void set_weights_(WeightIterator& weights, WeightIterator end);
    void SetMaxBufferSize(int max_buffer_size);
    // Applies the first activation to input in place.
    void process(Eigen::MatrixXf& input, int num_frames);
    const Eigen::MatrixXf& GetOutput() const { return convs.back().GetOutput(); }
    long receptive_field() const;
    void scale_dilations(int factor);

private:
    std::vector<Conv1D> convs;
    std::vector<std::shared_ptr<activations::Activation>> activations_;
    int in_channels;
    int out_channels;
};
} // namespace detail

class WaveNet : public DSP
{
public:
    WaveNet(int in_channels, const std::vector<LayerArrayParams>& layer_array_params, float head_scale,
            bool with_head, std::optional<HeadParams> head_params, std::vector<float> weights,
            std::unique_ptr<DSP> condition_dsp, double expected_sample_rate);
    ~WaveNet() override;

    void process(float** input, float** output, int num_frames) override;
    int GetPrewarmSamples() override { return prewarm_samples; }
    void SetPrewarmOnReset(bool prewarm) override;
    void SetMaxBufferSize(int max_buffer_size) override;
    // Every convolution over time then looks count times as far back, which keeps the
    // interleaved signals apart. Not with a conditioning model, which runs on its own.
    bool InterleaveSignals(int count) override;

    void set_weights_(std::vector<float>& weights);
    float get_head_scale() const { return head_scale; }

protected:
    virtual void _process_condition(int num_frames);
    virtual void _set_condition_array(float** input, int num_frames);
    virtual int _get_condition_dim() const { return in_channels; }

private:
    void process_block(float** input, float** output, int num_frames);

    std::vector<float*> chunk_inputs;
    std::vector<float*> chunk_outputs;
    Eigen::MatrixXf condition_input;
    Eigen::MatrixXf condition_output;
    std::unique_ptr<DSP> condition_dsp;
    std::vector<std::vector<float>> condition_dsp_input;
    std::vector<std::vector<float>> condition_dsp_output;
    std::vector<float*> condition_dsp_input_ptrs;
    std::vector<float*> condition_dsp_output_ptrs;
    std::vector<std::unique_ptr<detail::LayerArray>> layer_arrays;
    float head_scale;
    std::unique_ptr<detail::Head> head;
    Eigen::MatrixXf head_input;
    int prewarm_samples = 0;
};

class WaveNetConfig : public ModelConfig
{
public:
    std::unique_ptr<DSP> create(std::vector<float> weights, double sample_rate) override;

    int in_channels = 1;
    std::vector<LayerArrayParams> layer_array_params;
    float head_scale = 1.0f;
    bool with_head = false;
    std::optional<HeadParams> head_params;
    std::unique_ptr<DSP> condition_dsp;
};

// Parses a "WaveNet" config object into the general WaveNet's configuration.
std::unique_ptr<WaveNetConfig> parse_config_json(const nlohmann::json& config, double expected_sample_rate);
// The parser registered for "WaveNet": picks the slimmable, A2 or general route.
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double expected_sample_rate);
} // namespace nam::wavenet
