// A hand-specialised model for one fixed WaveNet shape: one layer array of 23
// LeakyReLU layers with fixed kernel sizes and dilations, C = 3 or 8 channels, a
// 16-tap head. Its output equals the general WaveNet's on the same file, up to
// float rounding.
#pragma once

#include "nam/dsp.h"
#include "nam/get_dsp.h"

#include <nlohmann/json.hpp>

#include <array>
#include <memory>
#include <vector>

namespace nam::wavenet::a2_fast
{
constexpr int kNumLayers = 23;
constexpr std::array<int, kNumLayers> kKernelSizes{6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 15, 15, 6, 6, 6, 6, 6, 6, 6};
constexpr std::array<int, kNumLayers> kDilations{1, 3, 7, 17, 41, 101, 239, 1, 3, 7, 17, 41,
                                                 101, 239, 1, 13, 1, 3, 7, 17, 41, 101, 239};
constexpr int kHeadTaps = 16;

// True when the config is exactly the A2 shape; then writes C through channels.
bool is_a2_shape(const nlohmann::json& config, int* channels = nullptr);
std::unique_ptr<ModelConfig> create_a2_fast_config(const nlohmann::json& config, double sample_rate);

class A2FastConfig : public ModelConfig
{
public:
    explicit A2FastConfig(int channels_) : channels(channels_) {}
    std::unique_ptr<DSP> create(std::vector<float> weights, double sample_rate) override;

private:
    int channels;
};

template <int C>
class A2FastModel : public DSP
{
public:
    explicit A2FastModel(double expected_sample_rate);
    // Reads every weight in file order; throws on a short or long list.
    void set_weights_(const std::vector<float>& weights);

    void process(float** input, float** output, int num_frames) override;
    int GetPrewarmSamples() override { return prewarm_samples; }
    void SetMaxBufferSize(int max_buffer_size) override;

    // A history of frames of C values for look-backs up to lag: a linear buffer of
    // `capacity` frames that the block is appended to; when the next block would not
    // fit, the last lag frames move to the front. Frame q, channel c lives at
    // q * frame_stride + c * channel_stride: planar (one plane per channel,
    // frame_stride 1) for C = 3, interleaved (frame_stride C) for C = 8. Planes are
    // padded so that a vector starting at any frame stays in the storage.
    struct Ring
    {
        long lag = 0;
        long capacity = 0;
        long plane = 0; // capacity + 8
        long frame_stride = 1;
        long channel_stride = 0;
        long write_pos = 0; // always >= lag
        std::vector<float> storage;

        void resize(int max_buffer_size);
        // Makes room for n frames at write_pos.
        void make_room(int n)
        {
            if (write_pos + n > capacity)
                move_to_front();
        }
        void move_to_front();
        void commit(int n) { write_pos += n; }
        float* frame(long q) { return storage.data() + q * frame_stride; }
        long start(long write_position, long lookback) const { return write_position - lookback; }
    };

    struct Layer
    {
        int kernel_size = 0;
        int dilation = 0;
        long lag = 0;
        std::array<long, 15> tap_back{}; // floats from a frame back to its tap j
        std::vector<float> conv;   // tap j, (out, in) at j*C*C + in*C + out
        std::array<float, C> bias{};
        std::array<float, C> mixin{};
        std::array<float, C * C> w1x1{}; // (out, in) at in*C + out
        std::array<float, C> b1x1{};
        Ring ring;
    };

private:
    std::array<float, C> rechannel{};
    std::array<Layer, kNumLayers> layers;
    std::array<float, kHeadTaps * C> head{}; // tap j, channel c at j*C + c
    float head_bias = 0.0f;
    float head_scale = 1.0f;
    Ring head_ring;
    // Scratch, max_buffer_size frames: head_sum planar for C = 3, interleaved for C = 8.
    std::vector<float> head_sum;
    long head_stride = 0;
    std::vector<float> condition;
    int prewarm_samples = 0;
};

extern template class A2FastModel<3>;
extern template class A2FastModel<8>;
} // namespace nam::wavenet::a2_fast
