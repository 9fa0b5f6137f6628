/*
 * Wraps several mono models as one slimmable model, where a requested size picks the first
 * submodel whose max_value exceeds it. SetSlimmableSize runs off the audio thread under a mutex:
 * it claims and resets the chosen submodel, then publishes it through active_index. process
 * announces the submodels it plays through playing_index and playing_outgoing, and the switcher
 * waits on those before resetting anything. When the audio thread sees a new submodel, it
 * crossfades from the previous one with raised-cosine gains built in Reset, and a fade that is cut
 * short is finished as a decaying offset.
 */
#include "container.h"

#include "builtin_parsers.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace nam::container
{
namespace
{
// Uses the default stream formatting, so 48000 prints as "48000" in the mismatch message.
std::string stream_number(double value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}
} // namespace

// Submodels must be strictly ascending in max_value, so equal or NaN neighbours are refused, and
// the last must reach 1.0. A rate of -1 counts as unknown and skips the rate comparison. The
// container starts on the last submodel.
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

// Picks the first submodel whose max_value exceeds size, or else the last. With max_values {0.3,
// 0.6, 1.0}, 0.2 gives 0, 0.3 gives 1 because the comparison is strict, and 0.6, 1.0 or 5 give 2.
size_t ContainerModel::_get_index_for_slimmable_size(double size) const
{
    for (size_t i = 0; i < submodels.size(); ++i)
        if (submodels[i].max_value > size)
            return i;
    return submodels.size() - 1;
}

// Returns every max_value but the last, which is {0.3, 0.6} for the example above. The last bound
// only marks the top of the range.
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
    // is neither active nor free to fade out any more, cannot enter it again:
    // this waits one block at most.
    while (playing_index.load(std::memory_order_seq_cst) == index ||
           playing_outgoing.load(std::memory_order_seq_cst) == index)
        std::this_thread::yield();
}

// The unlocked check skips the mutex when nothing changes, and the second check under the lock
// covers a concurrent caller that got there first. The chosen submodel is reset with the host rate
// once Reset has run, or with the model's own rate before that. It is published only after the
// reset, so the audio thread never starts it with stale history.
void ContainerModel::SetSlimmableSize(double size)
{
    const size_t index = _get_index_for_slimmable_size(size);
    if (index == active_index.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> lock(mutex);
    if (index == active_index.load(std::memory_order_acquire))
        return;
    // Claim the submodel first: the audio thread may still be fading it out, and
    // from now on does not start another block with it.
    resetting_index.store(index, std::memory_order_seq_cst);
    // Clears the claim whenever the function leaves, including when the submodel's Reset throws,
    // so the audio thread can fade that submodel out again.
    struct Unclaim
    {
        std::atomic<size_t>& claim;
        ~Unclaim() { claim.store(kNone, std::memory_order_seq_cst); }
    } unclaim{resetting_index};
    // Switching away and straight back could otherwise reset a submodel the audio
    // thread is still running from the block before.
    _wait_until_not_playing(index);
    const double rate = have_external_sample_rate ? external_sample_rate : expected_sample_rate;
    submodels[index].model->Reset(rate, max_buffer_size);
    active_index.store(index, std::memory_order_seq_cst);
}

// Runs on the audio thread without taking the lock. The seq_cst store-then-load pairs with the
// switcher's claim-then-wait: either the switcher sees playing_index, or this loop sees the new
// active_index.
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
    // A block of zero frames touches no state, because the sample reads need at least one frame,
    // but it still clears the announcements below.
    if (num_frames > 0)
    {
        _begin_block(index);
        if (outgoing == kNone)
        {
            submodels[index].model->process(input, output, num_frames);
            // last_current is the submodel's raw output and last_output is what left the
            // container. Their difference is what a later switch fades out.
            last_current = output[0][num_frames - 1];
            if (offset_position < GetCrossfadeLength())
                _apply_offset(output[0], num_frames);
            last_output = output[0][num_frames - 1];
        }
        else
            _process_fade(input[0], output[0], num_frames);
    }
    // Clearing the announcements lets any SetSlimmableSize that is waiting on these submodels
    // finish.
    playing_outgoing.store(kNone, std::memory_order_release);
    playing_index.store(kNone, std::memory_order_release);
}

// Runs once per block. On a change of submodel, the previous one becomes the outgoing side of a
// crossfade if there is one and both a fade length and scratch space exist. Otherwise the switch
// is immediate and only the offset smooths it.
void ContainerModel::_begin_block(size_t index)
{
    const int length = GetCrossfadeLength();
    const auto cut_short = [&]() {
        // What the dropped share added to the last sample, to be faded out instead.
        const float jump = last_output - last_current;
        offset = std::isfinite(jump) ? jump : 0.0f;
        // With no jump, offset_position = length marks the offset as finished. For example, a fade
        // cut off with last_output 0.5 and last_current 0.2 leaves an offset of 0.3, which is
        // added with weight 1 - gain and decays to 0.
        offset_position = offset != 0.0f ? 0 : length;
    };
    if (index != current)
    {
        cut_short(); // zero unless a fade or an offset was still running
        outgoing = current != kNone && length > 0 && !fade_scratch.empty() ? current : kNone;
        fade_position = 0;
        current = index;
    }
    if (outgoing == kNone)
        return;
    // The same hand-shake as for the active submodel, against the switch's claim.
    playing_outgoing.store(outgoing, std::memory_order_seq_cst);
    // If the switcher has claimed the outgoing submodel for a reset, the fade is abandoned and its
    // jump becomes an offset instead. The seq_cst store and load ensure that at least one side
    // sees the other.
    if (resetting_index.load(std::memory_order_seq_cst) == outgoing)
    {
        playing_outgoing.store(kNone, std::memory_order_release);
        outgoing = kNone;
        cut_short();
    }
}

// Works in chunks of at most the scratch size from Reset, which is non-zero whenever a fade
// exists, so blocks larger than the scratch still fade. The outgoing submodel keeps processing the
// same input until the fade ends.
void ContainerModel::_process_fade(float* input, float* output, int num_frames)
{
    DSP& incoming = *submodels[current].model;
    const int length = GetCrossfadeLength();
    const int capacity = static_cast<int>(fade_scratch.size());
    for (int start = 0; start < num_frames;)
    {
        const int n = std::min(num_frames - start, capacity);
        float* in = input + start;
        float* out = output + start;
        if (outgoing != kNone)
        {
            float* scratch = fade_scratch.data();
            submodels[outgoing].model->process(&in, &scratch, n);
            incoming.process(&in, &out, n);
            last_current = out[n - 1];
            // Mixes only what remains of the fade, and the last gain is 1, so the mix ends on the
            // incoming output. With length 4 the gains are about 0.146, 0.5, 0.854 and 1. A
            // 3-frame chunk uses the first three and the next chunk the last one, after which the
            // fade is over.
            const int fading = std::min(n, length - fade_position);
            const float* gains = fade_gains.data() + fade_position;
            for (int t = 0; t < fading; ++t)
                out[t] = gains[t] * out[t] + (1.0f - gains[t]) * scratch[t];
            fade_position += fading;
            if (fade_position >= length)
                outgoing = kNone;
        }
        else
        {
            incoming.process(&in, &out, n);
            last_current = out[n - 1];
        }
        if (offset_position < length)
            _apply_offset(out, n);
        start += n;
    }
    last_output = output[num_frames - 1];
}

// Adds the remaining share of offset with weight 1 - gain. Offset 0.3 with length 4 adds about
// 0.256, 0.15, 0.044 and 0. count is capped so the gains are never read past length.
void ContainerModel::_apply_offset(float* output, int num_frames)
{
    const int length = GetCrossfadeLength();
    const int count = std::min(num_frames, length - offset_position);
    const float* gains = fade_gains.data() + offset_position;
    for (int t = 0; t < count; ++t)
        output[t] += (1.0f - gains[t]) * offset;
    offset_position += count;
}

// Prewarms only the active submodel. The others are reset, and prewarmed if their flag asks, when
// SetSlimmableSize switches to them.
void ContainerModel::prewarm()
{
    submodels[active_index.load(std::memory_order_acquire)].model->prewarm();
}

int ContainerModel::GetPrewarmSamples()
{
    return submodels[active_index.load(std::memory_order_acquire)].model->GetPrewarmSamples();
}

// Takes the mutex so it never overlaps a switch. Only the active submodel is reset here.
void ContainerModel::Reset(double sample_rate, int max_buffer_size_)
{
    std::lock_guard<std::mutex> lock(mutex);
    external_sample_rate = sample_rate;
    have_external_sample_rate = true;
    DSP::SetMaxBufferSize(max_buffer_size_);
    submodels[active_index.load(std::memory_order_acquire)].model->Reset(sample_rate, max_buffer_size_);

    // The fade lasts kCrossfadeSamplesAt48k samples at 48 kHz and scales with the rate, preferring
    // the model's own rate over the host's. At 96 kHz it is twice as long. It is never shorter
    // than one sample, and it is 0 when no positive rate is known, which disables fades.
    const double rate = expected_sample_rate > 0.0 ? expected_sample_rate : sample_rate;
    const long length = rate > 0.0 ? std::max(1L, std::lround(kCrossfadeSamplesAt48k * rate / 48000.0)) : 0;
    // A raised cosine: the two gains sum to one and neither jumps at either end.
    fade_gains.resize(static_cast<size_t>(length));
    for (long k = 0; k < length; ++k)
        fade_gains[static_cast<size_t>(k)] =
            static_cast<float>(0.5 - 0.5 * std::cos(M_PI * static_cast<double>(k + 1) / static_cast<double>(length)));
    // Holds one chunk of outgoing output. A negative size gives an empty buffer, which rules fades
    // out.
    fade_scratch.assign(static_cast<size_t>(std::max(0, max_buffer_size_)), 0.0f);
    // current = kNone makes the next block count as a switch with nothing to fade from, and the
    // zeroed levels give that switch a zero offset.
    current = kNone;
    outgoing = kNone;
    offset = 0.0f;
    offset_position = static_cast<int>(length);
    last_output = 0.0f;
    last_current = 0.0f;
}

// The flag goes to every submodel because SetSlimmableSize resets the one it switches to, and that
// reset prewarms according to the submodel's own flag.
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

// The weights are ignored because each "model" entry is a full model description loaded through
// get_dsp with default options. Submodels therefore take the thread's prewarm default and their
// own weights. at() throws on a missing key.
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
