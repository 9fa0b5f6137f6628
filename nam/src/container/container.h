// A capture that ships several complete models of one sound at different sizes
// and plays exactly one of them, chosen by the slimmable size. Every submodel is
// loaded up front; a switch resets the chosen one and publishes its index. The
// audio thread then crossfades from the submodel it played to the chosen one over
// a fixed time, running both side by side; outside a fade it runs one submodel
// straight into the output.
#pragma once

#include "nam/dsp.h"
#include "nam/get_dsp.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace nam::container
{
struct Submodel
{
    double max_value = 0.0; // upper end (exclusive) of the sizes it serves
    std::unique_ptr<DSP> model;
};

class ContainerModel : public DSP, public SlimmableModel
{
public:
    ContainerModel(std::vector<Submodel> submodels, double expected_sample_rate);
    ~ContainerModel() override;

    void process(float** input, float** output, int num_frames) override;
    void prewarm() override;
    int GetPrewarmSamples() override;
    void Reset(double sample_rate, int max_buffer_size) override;
    void SetPrewarmOnReset(bool prewarm) override;

    void SetSlimmableSize(double size) override;
    std::vector<double> GetSlimmableSizeBreakpoints() const override;

    size_t GetActiveIndex() const { return active_index.load(std::memory_order_acquire); }
    // Samples a switch crossfades over (0 before the first Reset: switches cut).
    int GetCrossfadeLength() const { return static_cast<int>(fade_gains.size()); }

    // Crossfade time: this many samples at 48 kHz, scaled to the model's rate.
    static constexpr int kCrossfadeSamplesAt48k = 480;

private:
    size_t _get_index_for_slimmable_size(double size) const;
    // Waits (off the audio thread) until the audio thread is not inside submodel index.
    void _wait_until_not_playing(size_t index) const;
    // Audio thread: takes in a switch to index, and lets go of a submodel that
    // fades out while a switch resets it.
    void _begin_block(size_t index);
    void _process_fade(float* input, float* output, int num_frames);
    // Adds what is left of the offset that hides a fade cut short.
    void _apply_offset(float* output, int num_frames);

    static constexpr size_t kNone = static_cast<size_t>(-1);

    std::vector<Submodel> submodels;
    std::atomic<size_t> active_index;
    // The submodel the audio thread is processing right now, or kNone.
    std::atomic<size_t> playing_index{kNone};
    // The submodel the audio thread is fading out in this block, or kNone.
    std::atomic<size_t> playing_outgoing{kNone};
    // The submodel a switch is resetting, or kNone: the audio thread does not
    // start a block fading it out.
    std::atomic<size_t> resetting_index{kNone};
    std::mutex mutex;

    // Sized in Reset (under the mutex) and read by the audio thread.
    std::vector<float> fade_gains;   // gain of the incoming submodel at each sample of a fade, ending at 1
    std::vector<float> fade_scratch; // the outgoing submodel's output, max_buffer_size long

    // The audio thread's own state (Reset, which never runs alongside process, clears it).
    size_t current = kNone;  // the submodel played last block
    size_t outgoing = kNone; // the submodel fading out, or kNone
    int fade_position = 0;
    // When a fade is cut short (a new switch, or its outgoing submodel reset), the
    // output would jump by the share of the submodel that drops out. That jump is
    // added back and faded to zero over the crossfade time.
    float offset = 0.0f;
    int offset_position = 0;
    float last_output = 0.0f;  // the last sample written
    float last_current = 0.0f; // the last sample of the current submodel's own output
};

class ContainerConfig : public ModelConfig
{
public:
    ContainerConfig(nlohmann::json config_, double sample_rate_) : config(std::move(config_)), sample_rate(sample_rate_) {}
    std::unique_ptr<DSP> create(std::vector<float> weights, double sample_rate) override;

private:
    nlohmann::json config;
    double sample_rate;
};

std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double sample_rate);
} // namespace nam::container
