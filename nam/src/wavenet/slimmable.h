// A WaveNet whose layer arrays can run on their leading channels only. Narrower
// networks are built from the full weights off the audio thread, staged, and
// taken by the audio thread at the start of a block with one pointer exchange.
// The audio thread never builds, resets or destroys a model: the model it
// replaces goes back to the staging side, which destroys it on its next call
// (SetSlimmableSize or Reset) or in the destructor.
#pragma once

#include "model.h"

#include <atomic>
#include <mutex>
#include <optional>

namespace nam::slimmable_wavenet
{
class SlimmableWavenet : public DSP, public SlimmableModel
{
public:
    // A built model waiting to be taken by the audio thread; after the swap it
    // carries the replaced model back.
    struct StagedSlimModel
    {
        std::unique_ptr<DSP> model;
        std::vector<int> channels;
        StagedSlimModel* next_retired = nullptr;
    };

    SlimmableWavenet(std::vector<wavenet::LayerArrayParams> layer_array_params,
                     std::vector<std::vector<int>> per_array_allowed_channels, int in_channels, float head_scale,
                     bool with_post_stack_head, nlohmann::json condition_dsp_json, std::vector<float> weights,
                     double expected_sample_rate);
    ~SlimmableWavenet() override;

    void process(float** input, float** output, int num_frames) override;
    void prewarm() override;
    int GetPrewarmSamples() override { return 0; }
    void Reset(double sample_rate, int max_buffer_size) override;
    void SetPrewarmOnReset(bool prewarm) override;

    void SetSlimmableSize(double size) override;
    std::vector<double> GetSlimmableSizeBreakpoints() const override;

    // Widths of the model the audio thread plays; read it only while nothing processes.
    const std::vector<int>& GetActiveChannels() const { return current_channels; }

private:
    std::vector<int> _get_channels_for_slimmable_size(double size) const;
    std::unique_ptr<DSP> _create_wavenet_for_channels(const std::vector<int>& channels) const;
    void _rebuild_model(const std::vector<int>& channels);
    void _stage_rebuild_model(const std::vector<int>& channels);

    // The pending slot. Store and clear hand back what they replace, so that the
    // staging side destroys it.
    std::unique_ptr<StagedSlimModel> _pending_store_release(std::unique_ptr<StagedSlimModel> staged);
    StagedSlimModel* _pending_load_acquire() const;
    StagedSlimModel* _pending_exchange_take_acq_rel();
    std::unique_ptr<StagedSlimModel> _pending_clear_release();

    // Audio side: hands a replaced model back. Staging side: destroys them.
    void _retire(StagedSlimModel* staged);
    void _destroy_retired();

    std::vector<wavenet::LayerArrayParams> layer_array_params;
    std::vector<std::vector<int>> per_array_allowed_channels;
    int wavenet_in_channels;
    float head_scale;
    bool with_post_stack_head;
    nlohmann::json condition_dsp_json;
    std::vector<float> full_weights;
    std::unique_ptr<DSP> current_model;
    std::atomic<StagedSlimModel*> pending{nullptr};
    std::vector<int> current_channels;
    int reset_max_buffer_size = 0;
    double reset_sample_rate = 0.0;

    // Staging side only (under staging_mutex): the widths the audio thread plays
    // once it has taken what is staged. The audio thread never touches these.
    std::mutex staging_mutex;
    std::vector<int> settled_channels;
    std::optional<std::vector<int>> staged_channels;
    std::atomic<StagedSlimModel*> retired{nullptr};
};

class SlimmableWavenetConfig : public ModelConfig
{
public:
    SlimmableWavenetConfig(nlohmann::json config_, double sample_rate_)
        : config(std::move(config_)), sample_rate(sample_rate_)
    {
    }
    std::unique_ptr<DSP> create(std::vector<float> weights, double sample_rate) override;

private:
    nlohmann::json config;
    double sample_rate;
};

std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double sample_rate);

// Copies the kept part of one (out x in [x taps]) tensor, stored by output row,
// and of its bias, from full at position (advanced past the whole tensor) into kept.
void extract_conv1x1(const std::vector<float>& full, size_t& position, int full_in, int full_out, int kept_in,
                     int kept_out, bool has_bias, std::vector<float>& kept, int taps = 1);
} // namespace nam::slimmable_wavenet
