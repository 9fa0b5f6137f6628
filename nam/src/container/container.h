// A capture that ships several complete models of one sound at different sizes
// and plays exactly one of them, chosen by the slimmable size. Every submodel is
// loaded up front; a switch resets the chosen one and publishes its index.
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

private:
    size_t _get_index_for_slimmable_size(double size) const;
    // Waits (off the audio thread) until the audio thread is not inside submodel index.
    void _wait_until_not_playing(size_t index) const;

    static constexpr size_t kNone = static_cast<size_t>(-1);

    std::vector<Submodel> submodels;
    std::atomic<size_t> active_index;
    // The submodel the audio thread is processing right now, or kNone.
    std::atomic<size_t> playing_index{kNone};
    std::mutex mutex;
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
