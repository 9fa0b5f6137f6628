#include "container.h"

#include "builtin_parsers.h"

#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace nam::container
{
namespace
{
std::string stream_number(double value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}
} // namespace

ContainerModel::ContainerModel(std::vector<Submodel> submodels_, double expected_sample_rate_)
    : DSP(1, 1, expected_sample_rate_)
    , submodels(std::move(submodels_))
    , active_index(0)
{
    if (submodels.empty())
        throw std::runtime_error("ContainerModel: no submodels provided");
    for (size_t i = 1; i < submodels.size(); ++i)
        if (!(submodels[i].max_value > submodels[i - 1].max_value))
            throw std::runtime_error("ContainerModel: submodels must be sorted by ascending max_value");
    if (submodels.back().max_value < 1.0)
        throw std::runtime_error("ContainerModel: last submodel max_value must be >= 1.0");
    for (const Submodel& submodel : submodels)
    {
        const double rate = submodel.model->GetExpectedSampleRate();
        if (expected_sample_rate != -1.0 && rate != -1.0 && rate != expected_sample_rate)
            throw std::runtime_error("ContainerModel: submodel sample rate mismatch (expected " +
                                     stream_number(expected_sample_rate) + ", got " + stream_number(rate) + ")");
    }
    // The container hands its own mono buffers to whichever submodel plays.
    for (const Submodel& submodel : submodels)
        if (submodel.model->NumInputChannels() != 1 || submodel.model->NumOutputChannels() != 1)
            throw std::runtime_error("ContainerModel: every submodel must have one input and one output channel");
    active_index.store(submodels.size() - 1);
}

ContainerModel::~ContainerModel() = default;

size_t ContainerModel::_get_index_for_slimmable_size(double size) const
{
    for (size_t i = 0; i < submodels.size(); ++i)
        if (submodels[i].max_value > size)
            return i;
    return submodels.size() - 1;
}

std::vector<double> ContainerModel::GetSlimmableSizeBreakpoints() const
{
    std::vector<double> points;
    for (size_t i = 0; i + 1 < submodels.size(); ++i)
        points.push_back(submodels[i].max_value);
    return points;
}

void ContainerModel::_wait_until_not_playing(size_t index) const
{
    // The audio thread leaves a submodel at the end of its block and, since index
    // is no longer active, cannot enter it again: this waits one block at most.
    while (playing_index.load(std::memory_order_seq_cst) == index)
        std::this_thread::yield();
}

void ContainerModel::SetSlimmableSize(double size)
{
    const size_t index = _get_index_for_slimmable_size(size);
    if (index == active_index.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> lock(mutex);
    if (index == active_index.load(std::memory_order_acquire))
        return;
    // Switching away and straight back could otherwise reset a submodel the audio
    // thread is still running from the block before.
    _wait_until_not_playing(index);
    const double rate = have_external_sample_rate ? external_sample_rate : expected_sample_rate;
    submodels[index].model->Reset(rate, max_buffer_size);
    active_index.store(index, std::memory_order_seq_cst);
}

void ContainerModel::process(float** input, float** output, int num_frames)
{
    // Announce the submodel before using it, and check it is still the active one,
    // so that a switch never resets the submodel this block runs.
    size_t index = active_index.load(std::memory_order_seq_cst);
    for (;;)
    {
        playing_index.store(index, std::memory_order_seq_cst);
        const size_t again = active_index.load(std::memory_order_seq_cst);
        if (again == index)
            break;
        index = again;
    }
    submodels[index].model->process(input, output, num_frames);
    playing_index.store(kNone, std::memory_order_release);
}

void ContainerModel::prewarm()
{
    submodels[active_index.load(std::memory_order_acquire)].model->prewarm();
}

int ContainerModel::GetPrewarmSamples()
{
    return submodels[active_index.load(std::memory_order_acquire)].model->GetPrewarmSamples();
}

void ContainerModel::Reset(double sample_rate, int max_buffer_size_)
{
    std::lock_guard<std::mutex> lock(mutex);
    external_sample_rate = sample_rate;
    have_external_sample_rate = true;
    DSP::SetMaxBufferSize(max_buffer_size_);
    submodels[active_index.load(std::memory_order_acquire)].model->Reset(sample_rate, max_buffer_size_);
}

void ContainerModel::SetPrewarmOnReset(bool prewarm)
{
    DSP::SetPrewarmOnReset(prewarm);
    for (Submodel& submodel : submodels)
        submodel.model->SetPrewarmOnReset(prewarm);
}

std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double sample_rate)
{
    return std::make_unique<ContainerConfig>(config, sample_rate);
}

std::unique_ptr<DSP> ContainerConfig::create(std::vector<float> /*weights*/, double sample_rate_)
{
    const nlohmann::json list = config.at("submodels");
    if (!list.is_array() || list.empty())
        throw std::runtime_error("SlimmableContainer: 'submodels' must be a non-empty array");
    std::vector<Submodel> submodels;
    for (const nlohmann::json& element : list)
    {
        Submodel submodel;
        submodel.max_value = element.at("max_value").get<double>();
        submodel.model = get_dsp(element.at("model"), DspLoadOptions{});
        submodels.push_back(std::move(submodel));
    }
    return std::make_unique<ContainerModel>(std::move(submodels), sample_rate_);
}

ConfigParserHelper parser_registration("SlimmableContainer", create_config);
} // namespace nam::container
