// A stack of LSTM cells run one sample at a time, then a linear head. A state
// that stops being finite (a NaN or an infinity reached it) is replaced, at the
// end of the block, by the state a fresh Reset gives, so the model plays again.
#pragma once

#include "lstm_kernels.h"
#include "nam/dsp.h"
#include "nam/get_dsp.h"

#include <Eigen/Dense>

#include <vector>

namespace nam::lstm
{
using WeightIterator = std::vector<float>::const_iterator;

class LSTMCell
{
public:
    // Reads W (row by row), b, the initial hidden state and the initial cell state.
    LSTMCell(int input_size, int hidden_size, WeightIterator& weights, bool fast_tanh);
    // One step on x (input_size values); the new hidden state is hidden().
    void process_(const float* x);
    // For a model of this one cell with one input and one output channel: runs the
    // block through the cell and the head (head_weight: H values), when a
    // fixed-size run exists for it; returns whether it ran.
    bool process_block_with_head(const float* in, float* out, int frames, const float* head_weight, float head_bias);
    Eigen::VectorXf get_hidden_state() const { return xh.segment(input_size, hidden_size); }
    const float* hidden() const { return xh.data() + input_size; }
    int get_hidden_size() const { return hidden_size; }

    // True when the hidden and cell state hold no NaN or infinity.
    bool state_is_finite() const;
    // The hidden and cell state the weights start the cell in.
    bool state_is_initial() const;
    void load_initial_state();
    // The state to go back to after it stops being finite.
    void save_recovery_state();
    void load_recovery_state();
    // Copies the hidden and cell state out of (2H values) or into the cell.
    void get_state(float* hc) const;
    void set_state(const float* hc);

private:
    int input_size;
    int hidden_size;
    // The fixed-size step for this shape (fast tanh only), or null for the general one.
    kernels::CellStep fixed_step;
    // The same with the head, over a block, when this cell can run as a whole model.
    kernels::OneCellRun one_cell_run;
    // Rows of weights_t: with a fixed-size step, each gate's block padded to whole
    // vectors of 8 (see lstm_kernels.h); otherwise 4H rounded up to whole vectors of 8.
    long padded_rows;
    Eigen::MatrixXf weights_t; // padded_rows x (I + H), column-major: column j multiplies xh[j]
    Eigen::VectorXf bias;      // padded_rows
    Eigen::VectorXf xh;        // input, then hidden state (H values, then zeros to a whole vector)
    Eigen::VectorXf ifgo;      // padded_rows: input, forget, candidate and output gates
    Eigen::VectorXf c;         // H values, then zeros to a whole vector
    Eigen::VectorXf tanh_c;
    Eigen::VectorXf initial_state;  // hidden then cell state, from the weights
    Eigen::VectorXf recovery_state; // hidden then cell state
    bool fast_tanh;
};

class LSTM : public DSP
{
public:
    LSTM(int in_channels, int out_channels, int num_layers, int input_size, int hidden_size,
         const std::vector<float>& weights, double expected_sample_rate);

    void process(float** input, float** output, int num_frames) override;
    int GetPrewarmSamples() override;
    // Keeps the recurrent state (and prewarms it when asked). It also works out,
    // once per block size and prewarm setting, the state a freshly loaded model
    // has after this Reset, which process falls back to.
    void Reset(double sample_rate, int max_buffer_size) override;

    // Weights a configuration needs.
    static long expected_weight_count(int out_channels, int num_layers, int input_size, int hidden_size);

private:
    void step();
    // Puts every cell back to its recovery state when any state is not finite.
    void recover_non_finite_state();
    bool state_is_initial() const;

    std::vector<LSTMCell> cells;
    // The Reset the recovery state was worked out for (block size -1: none).
    int recovery_block_size = -1;
    bool recovery_prewarmed = false;
    Eigen::MatrixXf head_weight; // out_channels x H
    Eigen::VectorXf head_bias;
    Eigen::VectorXf input;
    Eigen::VectorXf output_values;
};

class LSTMConfig : public ModelConfig
{
public:
    std::unique_ptr<DSP> create(std::vector<float> weights, double sample_rate) override;

    int num_layers = 0;
    int input_size = 0;
    int hidden_size = 0;
    int in_channels = 1;
    int out_channels = 1;
};

std::unique_ptr<LSTMConfig> parse_config_json(const nlohmann::json& config);
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double sample_rate);
} // namespace nam::lstm
