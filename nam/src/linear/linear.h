// A single FIR filter (with an optional bias) on each channel. Short filters run
// directly; long ones as a zero-latency uniformly partitioned FFT convolution whose
// first partition is still computed directly. Both give the same output, except
// that a NaN or infinite input sample reaches the FFT partitions as silence (so
// the output is finite again a head length after it, not a block past the
// receptive field).
#pragma once

#include "nam/dsp.h"
#include "nam/get_dsp.h"

#include "split_fft.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace nam
{
enum class LinearImplementation
{
    Auto = 0,
    Direct = 1,
    PartitionedFFT = 2
};

struct LinearFFTState
{
    struct ChannelState
    {
        std::vector<float> input_block; // B samples being collected
        // Spectra of the last P input blocks, N bins each, entry write_index the newest.
        std::vector<float> delay_re;
        std::vector<float> delay_im;
        std::vector<float> output_ring; // 4B
        // Sums of the direct head for the outputs to come, from head_index on.
        std::vector<float> head_sums;
        long head_index = 0;
        int fill = 0;
        int write_index = 0;
    };

    linear_fft::SplitFFT fft;
    int block_size = 0; // B
    int fft_size = 0;   // N = 2B
    int head_length = 0;
    int partitions = 0; // P
    long ring_length = 0;
    std::int64_t position = 0;
    bool head_by_input = false; // the direct head kept as running sums of the outputs to come
    // The P partition spectra, N bins each, scaled by 1/N so that the inverse
    // transform needs no scaling of its own.
    std::vector<float> spectra_re;
    std::vector<float> spectra_im;
    std::vector<ChannelState> channels;
    std::vector<float> accumulator_re;
    std::vector<float> accumulator_im;
    std::vector<float> time;
};

class Linear : public Buffer
{
public:
    Linear(int in_channels, int out_channels, int receptive_field, bool bias, const std::vector<float>& weights,
           double expected_sample_rate, LinearImplementation implementation = LinearImplementation::Auto);
    ~Linear() override;

    void process(float** input, float** output, int num_frames) override;
    void SetMaxBufferSize(int max_buffer_size) override;

    LinearImplementation GetActiveImplementation() const { return active; }
    const LinearFFTState* GetFFTState() const { return fft_state.get(); }

private:
    void _configure_implementation();
    void _configure_fft_state();
    void _process_direct(float** input, float** output, int num_frames);
    void _process_fft(float** input, float** output, int num_frames);
    void _run_fft_block(int channel);
    void multiply_accumulate_partitions(const LinearFFTState::ChannelState& channel);
    void head_convolution(LinearFFTState::ChannelState& channel, const float* history, float* out, int count);
    void head_by_input(LinearFFTState::ChannelState& channel, const float* history, float* out, int count);

    std::vector<float> taps;
    std::vector<float> reversed_taps;
    std::vector<float> reversed_head_taps;
    std::vector<float> padded_head_taps;
    float bias = 0.0f;
    LinearImplementation requested;
    LinearImplementation active = LinearImplementation::Direct;
    std::unique_ptr<LinearFFTState> fft_state;
};

namespace linear
{
LinearImplementation parse_implementation(const std::string& name);
std::string implementation_to_string(LinearImplementation implementation);

class LinearConfig : public ModelConfig
{
public:
    std::unique_ptr<DSP> create(std::vector<float> weights, double sample_rate) override;

    int receptive_field = 0;
    bool bias = false;
    int in_channels = 1;
    int out_channels = 1;
    LinearImplementation implementation = LinearImplementation::Auto;
};

std::unique_ptr<LinearConfig> parse_config_json(const nlohmann::json& config);
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double sample_rate);
} // namespace linear
} // namespace nam
