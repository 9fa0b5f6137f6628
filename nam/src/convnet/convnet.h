// Dilated causal convolution blocks of kernel size 2, each with optional batch
// normalisation (folded into a scale and an offset at load) and an activation,
// then a 1x1 linear head.
#pragma once

#include "activations.h"
#include "conv1d.h"
#include "nam/dsp.h"
#include "nam/get_dsp.h"

#include <Eigen/Dense>

#include <memory>
#include <vector>

namespace nam::convnet
{
// Holds batch normalisation already folded into one scale and one offset per channel, so process_
// needs no mean, variance or eps at run time.
class BatchNorm
{
public:
    BatchNorm() = default;
    // Reads running mean, running variance, weight, bias (dim values each) and eps.
    BatchNorm(int dim, WeightIterator& weights, WeightIterator end);
    void process_(Eigen::Ref<Eigen::MatrixXf> x) const;

private:
    Eigen::VectorXf scale;
    Eigen::VectorXf loc;
};

class ConvNetBlock
{
public:
    void set_weights_(int in_channels, int out_channels, int dilation, bool batchnorm,
                      const activations::ActivationConfig& activation, int groups, WeightIterator& weights,
                      WeightIterator end);
    void SetMaxBufferSize(int max_buffer_size);
    void Process(const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames);
    // The returned block refers to the storage of output, so it must not be held across a call
    // that resizes output, and num_frames must not exceed its column count.
    Eigen::Block<const Eigen::MatrixXf, Eigen::Dynamic, Eigen::Dynamic, true> GetOutput(int num_frames) const
    {
        return output.leftCols(num_frames);
    }
    long get_out_channels() const { return conv.get_out_channels(); }

private:
    Conv1D conv;
    // When false, batchnorm_values stays default-constructed and is left unused.
    bool batchnorm = false;
    BatchNorm batchnorm_values;
    std::shared_ptr<activations::Activation> activation;
    Eigen::MatrixXf output;
};

class _Head
{
public:
    _Head() = default;
    _Head(int in_channels, int out_channels, WeightIterator& weights, WeightIterator end);
    void process_(const Eigen::Ref<const Eigen::MatrixXf>& input, Eigen::MatrixXf& output, int num_frames) const;

private:
    Eigen::MatrixXf weight;
    Eigen::VectorXf bias;
};

// Inherits the input history and receptive-field bookkeeping from Buffer.
class ConvNet : public Buffer
{
public:
    ConvNet(int in_channels, int out_channels, int channels, const std::vector<int>& dilations, bool batchnorm,
            const activations::ActivationConfig& activation, const std::vector<float>& weights,
            double expected_sample_rate, int groups = 1);

    void process(float** input, float** output, int num_frames) override;
    int GetPrewarmSamples() override { return prewarm_samples; }
    void SetMaxBufferSize(int max_buffer_size) override;

protected:
    void _update_buffers_(float** input, int num_frames) override;

private:
    void process_block(float** input, float** output, int num_frames);

    std::vector<ConvNetBlock> blocks;
    std::vector<float*> chunk_inputs;
    std::vector<float*> chunk_outputs;
    Eigen::MatrixXf block_vals; // last block's output, aligned with the input history
    Eigen::MatrixXf block_input;
    _Head head;
    Eigen::MatrixXf head_output;
    int channels;
    // DSP::prewarm runs at least this many samples of silence, in whole blocks.
    int prewarm_samples = 0;
};

// Holds the parsed architecture settings; create_dsp calls create with the weights and the sample
// rate from the file.
class ConvNetConfig : public ModelConfig
{
public:
    std::unique_ptr<DSP> create(std::vector<float> weights, double sample_rate) override;

    int channels = 0;
    std::vector<int> dilations;
    bool batchnorm = false;
    activations::ActivationConfig activation;
    int groups = 1;
    int in_channels = 1;
    int out_channels = 1;
};

std::unique_ptr<ConvNetConfig> parse_config_json(const nlohmann::json& config);
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double sample_rate);
} // namespace nam::convnet
