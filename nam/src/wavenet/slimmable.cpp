/*
 * Serves a WaveNet whose width can shrink at run time. Each layer array has a strictly ascending
 * list of allowed channel counts that ends at its full count. A size picks one entry per array,
 * and the full weight list is cut down to the leading block of each matrix to build a narrower
 * wavenet::WaveNet. SetSlimmableSize builds the new model on the calling thread under
 * staging_mutex and publishes it through the atomic pending pointer. process swaps it in at the
 * start of a block and pushes the old model onto a lock-free retired list, which a later staging
 * call, Reset or the destructor frees. The config class parses the regular WaveNet config plus
 * each layer's "slimmable" block.
 */
#include "slimmable.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <stdexcept>
#include <string>

namespace nam::slimmable_wavenet
{
namespace
{
using nlohmann::json;
using wavenet::GatingMode;
using wavenet::LayerArrayParams;
using wavenet::_FiLMParams;

// Every error from this file is a runtime_error carrying the same prefix.
[[noreturn]] void fail(const std::string& message)
{
    throw std::runtime_error("SlimmableWavenet: " + message);
}

// FiLM conditioning rows per target channel, matching the shift flag.
int film_rows(const _FiLMParams& film)
{
    return film.shift ? 2 : 1;
}
} // namespace

// Walks one matrix of the full list in output, input, tap order, then an optional bias per output,
// and advances position past all of it. It appends only entries with output below kept_out and
// input below kept_in. Example: full_in 4, full_out 3, kept 2x2, one tap, bias: it reads 15 floats
// and keeps 4 weights plus 2 biases.
void extract_conv1x1(const std::vector<float>& full, size_t& position, int full_in, int full_out, int kept_in,
                     int kept_out, bool has_bias, std::vector<float>& kept, int taps)
{
    assert(full_in >= 0 && full_out >= 0 && taps >= 1);
    assert(kept_in >= 0 && kept_in <= full_in && kept_out >= 0 && kept_out <= full_out);
    const size_t needed = static_cast<size_t>(full_out) * static_cast<size_t>(full_in) * static_cast<size_t>(taps) +
                          (has_bias ? static_cast<size_t>(full_out) : 0);
    // The whole block is checked before reading, so a short list fails with a message instead of
    // reading past its end.
    if (position + needed > full.size())
        fail("weight list is too short for the full model");
    for (int o = 0; o < full_out; ++o)
        for (int i = 0; i < full_in; ++i)
            for (int k = 0; k < taps; ++k)
            {
                const float w = full[position++];
                if (o < kept_out && i < kept_in)
                    kept.push_back(w);
            }
    if (has_bias)
        for (int o = 0; o < full_out; ++o)
        {
            const float b = full[position++];
            if (o < kept_out)
                kept.push_back(b);
        }
}

// The output width is the last array's head size. The fallback of 1 for an empty list only lets
// the DSP base construct, since an empty list is rejected just below.
SlimmableWavenet::SlimmableWavenet(std::vector<LayerArrayParams> layer_array_params_,
                                   std::vector<std::vector<int>> per_array_allowed_channels_, int in_channels_,
                                   float head_scale_, bool with_post_stack_head_, nlohmann::json condition_dsp_json_,
                                   std::vector<float> weights, double expected_sample_rate_)
    : DSP(in_channels_, layer_array_params_.empty() ? 1 : layer_array_params_.back().head_size,
          expected_sample_rate_)
    , layer_array_params(std::move(layer_array_params_))
    , per_array_allowed_channels(std::move(per_array_allowed_channels_))
    , wavenet_in_channels(in_channels_)
    , head_scale(head_scale_)
    , with_post_stack_head(with_post_stack_head_)
    , condition_dsp_json(std::move(condition_dsp_json_))
    , full_weights(std::move(weights))
{
    if (per_array_allowed_channels.size() != layer_array_params.size())
        fail("per_array_allowed_channels size must match number of layer arrays");
    if (layer_array_params.empty())
        fail("at least one layer array must have allowed_channels");
    // An array with an empty list is never slimmed and keeps its full width, but at least one
    // array must be slimmable.
    bool any = false;
    for (size_t a = 0; a < layer_array_params.size(); ++a)
    {
        const std::vector<int>& allowed = per_array_allowed_channels[a];
        if (allowed.empty())
            continue;
        any = true;
        // The comparison is strict, so duplicates fail too: [2, 4, 4] is rejected.
        for (size_t i = 1; i < allowed.size(); ++i)
            if (allowed[i] <= allowed[i - 1])
                fail("allowed_channels must be sorted ascending");
        // Requiring the full count last means the top size reaches the full-width model.
        if (allowed.back() != layer_array_params[a].channels)
            fail("last allowed_channels entry must equal the full channel count for that array");
        // A width of zero or less has no network to build.
        if (allowed.front() < 1)
            fail("allowed_channels entries must be at least 1");
    }
    if (!any)
        fail("at least one layer array must have allowed_channels");
    // The models built here are always created without a post-stack head, so a config that asks
    // for one is refused.
    if (with_post_stack_head)
        fail("post-stack head is not supported");
    // Builds the full-width model synchronously and marks it settled, so later staging starts from
    // full width. The full-width path skips the slicing checks, so an unsupported layout loads
    // here and fails only when first slimmed.
    std::vector<int> full;
    for (const LayerArrayParams& params : layer_array_params)
        full.push_back(params.channels);
    _rebuild_model(full);
    settled_channels = current_channels;
}

// Frees any model still staged and every retired one; the atomics are only read here, not
// synchronised against a running process call.
SlimmableWavenet::~SlimmableWavenet()
{
    delete pending.exchange(nullptr, std::memory_order_acq_rel);
    _destroy_retired();
}

// Per array, index = floor(n * size), clamped to n - 1. With [8, 16, 32]: size 0.33 gives
// floor(0.99) = 0, so 8; size 0.5 gives 1, so 16; size 1.0 gives 3, clamped to 2, so 32. Sizes
// above 1 also clamp to the widest entry.
std::vector<int> SlimmableWavenet::_get_channels_for_slimmable_size(double size) const
{
    std::vector<int> channels;
    for (size_t a = 0; a < layer_array_params.size(); ++a)
    {
        const std::vector<int>& allowed = per_array_allowed_channels[a];
        if (allowed.empty())
        {
            channels.push_back(layer_array_params[a].channels);
            continue;
        }
        const double n = static_cast<double>(allowed.size());
        const double scaled = std::floor(n * size);
        // Sizes below 0 (or not a number) take the narrowest width.
        const size_t index = scaled >= 0.0 ? static_cast<size_t>(std::min(n - 1.0, scaled)) : 0;
        channels.push_back(allowed[index]);
    }
    return channels;
}

// Lists every size at which some array's chosen index changes: i/n for i from 1 to n-1, merged,
// sorted and deduplicated. With [8, 16, 32] and [4, 8] the result is 1/3, 1/2, 2/3.
std::vector<double> SlimmableWavenet::GetSlimmableSizeBreakpoints() const
{
    std::vector<double> points;
    for (const std::vector<int>& allowed : per_array_allowed_channels)
    {
        const size_t n = allowed.size();
        for (size_t i = 1; n >= 2 && i < n; ++i)
            points.push_back(static_cast<double>(i) / static_cast<double>(n));
    }
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    return points;
}

// At full width the stored weights and params are reused unchanged. Any narrower width is sliced
// array by array below.
std::unique_ptr<DSP> SlimmableWavenet::_create_wavenet_for_channels(const std::vector<int>& channels) const
{
    bool full_width = true;
    for (size_t a = 0; a < layer_array_params.size(); ++a)
        full_width = full_width && channels[a] == layer_array_params[a].channels;

    std::vector<float> weights;
    std::vector<LayerArrayParams> params;
    if (full_width)
    {
        weights = full_weights;
        params = layer_array_params;
    }
    else
    {
        size_t position = 0;
        const size_t last = layer_array_params.size() - 1;
        for (size_t a = 0; a < layer_array_params.size(); ++a)
        {
            const LayerArrayParams& p = layer_array_params[a];
            // Slicing handles only ungrouped matrices and a single-tap head rechannel. Other
            // layouts throw here, inside the rebuild triggered by SetSlimmableSize.
            if (p.head_kernel_size != 1)
                fail("head rechannel kernel_size must be 1 (slimming with head kernel_size > 1 is not implemented)");
            if (p.groups_input != 1)
                fail("groups_input > 1 not supported");
            if (p.groups_input_mixin != 1)
                fail("groups_input_mixin > 1 not supported");
            if (p.layer1x1.active && p.layer1x1.groups != 1)
                fail("layer1x1 groups > 1 not supported");
            if (p.head1x1.active && p.head1x1.groups != 1)
                fail("head1x1 groups > 1 not supported");
            for (const _FiLMParams* film : {&p.conv_pre_film, &p.conv_post_film, &p.input_mixin_pre_film,
                                            &p.input_mixin_post_film, &p.activation_pre_film,
                                            &p.activation_post_film, &p.layer1x1_post_film, &p.head1x1_post_film})
                if (film->active && film->groups != 1)
                    fail("FiLM groups > 1 not supported");

            const int c_full = p.channels;
            const int b_full = p.bottleneck;
            const int k = channels[a];
            // With a layer 1x1, the bottleneck shrinks in proportion with integer division and a
            // floor of 1. Example: channels 16, bottleneck 8, k 6 gives 48 / 16 = 3. Without a
            // layer 1x1, the bottleneck follows k.
            const int b_kept = p.layer1x1.active ? std::max(1, k * b_full / c_full) : k;
            // The first array's input is the model input, which is never sliced.
            const int in_kept = a == 0 ? p.input_size : channels[a - 1];
            // A non-last array's head output feeds the next array, so it takes that array's kept
            // width.
            const int head_out = a < last ? channels[a + 1] : p.head_size;
            const int h = p.head1x1.out_channels;
            const int cond = p.condition_size;

            // The calls below must follow the order in which the full list stores the blocks,
            // because position only moves forward. Reordering them would misalign every later
            // matrix.
            extract_conv1x1(full_weights, position, p.input_size, c_full, in_kept, k, false, weights);
            for (size_t l = 0; l < p.num_layers(); ++l)
            {
                // Gated and blended layers carry twice the bottleneck rows in the convolution,
                // input mixin and the FiLMs that act on them.
                const int g = p.gating_modes[l] == GatingMode::None ? 1 : 2;
                // The dilated convolution: kernel_sizes[l] taps per weight, with bias. The input
                // mixin that follows keeps all condition inputs and has no bias.
                extract_conv1x1(full_weights, position, c_full, b_full * g, k, b_kept * g, true, weights,
                                p.kernel_sizes[l]);
                extract_conv1x1(full_weights, position, cond, b_full * g, cond, b_kept * g, false, weights);
                if (p.layer1x1.active)
                    extract_conv1x1(full_weights, position, b_full, c_full, b_kept, k, true, weights);
                if (p.head1x1.active)
                    extract_conv1x1(full_weights, position, b_full, h, b_kept, h, true, weights);
                // The conditioning input of a FiLM is never sliced; only its output rows shrink,
                // scaled by film_rows.
                const auto film = [&](const _FiLMParams& f, int full_target, int kept_target) {
                    if (f.active)
                        extract_conv1x1(full_weights, position, cond, full_target * film_rows(f), cond,
                                        kept_target * film_rows(f), true, weights);
                };
                film(p.conv_pre_film, c_full, k);
                film(p.conv_post_film, b_full * g, b_kept * g);
                // This FiLM targets the condition itself, whose width is kept.
                film(p.input_mixin_pre_film, cond, cond);
                film(p.input_mixin_post_film, b_full * g, b_kept * g);
                film(p.activation_pre_film, b_full * g, b_kept * g);
                film(p.activation_post_film, b_full, b_kept);
                // The layer 1x1 and head 1x1 FiLMs are only read when their 1x1 is active,
                // whatever their own active flag says.
                if (p.layer1x1.active)
                    film(p.layer1x1_post_film, c_full, k);
                if (p.head1x1.active)
                    film(p.head1x1_post_film, h, h);
            }
            // The head rechannel reads the head 1x1 output when that 1x1 is active, else the
            // bottleneck.
            const int head_in_full = p.head1x1.active ? h : b_full;
            const int head_in_kept = p.head1x1.active ? h : b_kept;
            extract_conv1x1(full_weights, position, head_in_full, p.head_size, head_in_kept, head_out, p.head_bias,
                            weights);

            // A copy with the kept widths, so the built WaveNet sizes its layers to match the
            // sliced weights.
            LayerArrayParams sliced = p;
            sliced.input_size = in_kept;
            sliced.head_size = head_out;
            sliced.channels = k;
            sliced.bottleneck = b_kept;
            params.push_back(std::move(sliced));
        }
        // One float must remain after the arrays: the head scale. Anything after it is not read.
        if (position >= full_weights.size())
            fail("weight list is too short for the full model");
        weights.push_back(full_weights[position]); // head scale
    }

    // The condition model is rebuilt from JSON for every build, so each built WaveNet owns its
    // own.
    std::unique_ptr<DSP> condition;
    if (!condition_dsp_json.is_null())
        condition = get_dsp(condition_dsp_json, DspLoadOptions{});
    // Uses the rate from the last Reset when one has happened, else the rate given at
    // construction.
    const double rate = reset_sample_rate > 0.0 ? reset_sample_rate : expected_sample_rate;
    auto model = std::make_unique<wavenet::WaveNet>(wavenet_in_channels, params, head_scale, false, std::nullopt,
                                                    std::move(weights), std::move(condition), rate);
    // Carries the prewarm setting over to the new model.
    model->SetPrewarmOnReset(prewarm_on_reset);
    return model;
}

// Swaps the model in synchronously, without the staging handoff, and does nothing when the width
// is unchanged.
void SlimmableWavenet::_rebuild_model(const std::vector<int>& channels)
{
    if (current_model && channels == current_channels)
        return;
    // Drops any staged model. It is destroyed when this function returns.
    std::unique_ptr<StagedSlimModel> cancelled = _pending_clear_release();
    std::unique_ptr<DSP> model = _create_wavenet_for_channels(channels);
    current_model = std::move(model);
    current_channels = channels;
    // The new model is reset only if Reset has already run, which is known from a positive
    // reset_max_buffer_size.
    if (reset_max_buffer_size > 0)
        current_model->Reset(reset_sample_rate, reset_max_buffer_size);
}

// Runs on a non-audio thread. The mutex serialises staging callers with each other and with Reset.
void SlimmableWavenet::_stage_rebuild_model(const std::vector<int>& channels)
{
    std::lock_guard<std::mutex> lock(staging_mutex);
    _destroy_retired();
    // Take back whatever is staged. If it is gone, the audio thread has installed
    // it; either way nothing is staged now, so the audio thread plays exactly
    // settled_channels until something is published again.
    std::unique_ptr<StagedSlimModel> taken(_pending_exchange_take_acq_rel());
    if (!taken && staged_channels)
        settled_channels = *staged_channels;
    staged_channels.reset();

    if (channels == settled_channels)
        return; // cancels a staged width; `taken` is destroyed here, off the audio thread
    // The model just taken back already has the requested width, so it is republished instead of
    // rebuilt.
    if (taken && taken->channels == channels)
    {
        _pending_store_release(std::move(taken));
        staged_channels = channels;
        return;
    }
    // The build and reset happen here on the calling thread, so process never constructs a model.
    auto staged = std::make_unique<StagedSlimModel>();
    try
    {
        staged->model = _create_wavenet_for_channels(channels);
        staged->channels = channels;
        if (reset_max_buffer_size > 0)
            staged->model->Reset(reset_sample_rate, reset_max_buffer_size);
    }
    catch (...)
    {
        // On a failed build, the previously staged model is put back, so a failed request leaves
        // the earlier request pending; then the exception is rethrown.
        if (taken)
        {
            const std::vector<int> kept = taken->channels;
            _pending_store_release(std::move(taken));
            staged_channels = kept;
        }
        throw;
    }
    _pending_store_release(std::move(staged));
    staged_channels = channels;
}

void SlimmableWavenet::SetSlimmableSize(double size)
{
    _stage_rebuild_model(_get_channels_for_slimmable_size(size));
}

// Publishes a model and returns whatever was staged before it, so the caller owns the old pointer.
std::unique_ptr<SlimmableWavenet::StagedSlimModel>
SlimmableWavenet::_pending_store_release(std::unique_ptr<StagedSlimModel> staged)
{
    return std::unique_ptr<StagedSlimModel>(pending.exchange(staged.release(), std::memory_order_acq_rel));
}

SlimmableWavenet::StagedSlimModel* SlimmableWavenet::_pending_load_acquire() const
{
    return pending.load(std::memory_order_acquire);
}

SlimmableWavenet::StagedSlimModel* SlimmableWavenet::_pending_exchange_take_acq_rel()
{
    return pending.exchange(nullptr, std::memory_order_acq_rel);
}

std::unique_ptr<SlimmableWavenet::StagedSlimModel> SlimmableWavenet::_pending_clear_release()
{
    return std::unique_ptr<StagedSlimModel>(pending.exchange(nullptr, std::memory_order_acq_rel));
}

// Lock-free push onto the retired stack. A failed compare-exchange reloads next_retired with the
// current head and retries. Nothing on the audio thread frees memory.
void SlimmableWavenet::_retire(StagedSlimModel* staged)
{
    staged->next_retired = retired.load(std::memory_order_relaxed);
    while (!retired.compare_exchange_weak(staged->next_retired, staged, std::memory_order_release,
                                          std::memory_order_relaxed))
    {
    }
}

// Takes the whole list in one exchange and then deletes each node, so concurrent pushes land on a
// fresh list.
void SlimmableWavenet::_destroy_retired()
{
    StagedSlimModel* node = retired.exchange(nullptr, std::memory_order_acquire);
    while (node != nullptr)
    {
        StagedSlimModel* next = node->next_retired;
        delete node;
        node = next;
    }
}

// Installs a staged model at the start of a block. After the swaps, the node holds the old model
// and width, and retiring it defers the freeing to a non-audio thread.
void SlimmableWavenet::process(float** input, float** output, int num_frames)
{
    if (StagedSlimModel* staged = _pending_exchange_take_acq_rel())
    {
        std::swap(current_model, staged->model);
        std::swap(current_channels, staged->channels);
        _retire(staged);
    }
    if (current_model)
        current_model->process(input, output, num_frames);
}

// Stores the rate and buffer size so later builds are reset to match, and resets both the current
// and the staged model.
void SlimmableWavenet::Reset(double sample_rate, int max_buffer_size_)
{
    std::lock_guard<std::mutex> lock(staging_mutex);
    _destroy_retired();
    external_sample_rate = sample_rate;
    have_external_sample_rate = true;
    DSP::SetMaxBufferSize(max_buffer_size_);
    reset_sample_rate = sample_rate;
    reset_max_buffer_size = max_buffer_size_;
    if (current_model)
        current_model->Reset(sample_rate, max_buffer_size_);
    if (StagedSlimModel* staged = _pending_load_acquire())
        staged->model->Reset(sample_rate, max_buffer_size_);
}

// Prewarms both models, so a staged model is ready when process installs it.
void SlimmableWavenet::prewarm()
{
    if (current_model)
        current_model->prewarm();
    if (StagedSlimModel* staged = _pending_load_acquire())
        staged->model->prewarm();
}

void SlimmableWavenet::SetPrewarmOnReset(bool prewarm)
{
    DSP::SetPrewarmOnReset(prewarm);
    if (current_model)
        current_model->SetPrewarmOnReset(prewarm);
    if (StagedSlimModel* staged = _pending_load_acquire())
        staged->model->SetPrewarmOnReset(prewarm);
}

std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double sample_rate)
{
    return std::make_unique<SlimmableWavenetConfig>(config, sample_rate);
}

// The config may wrap the WaveNet object under "model". The general parser builds the layer array
// params, and allowed lists come from each "layers" entry in order, one per array.
std::unique_ptr<DSP> SlimmableWavenetConfig::create(std::vector<float> weights, double sample_rate_)
{
    const json& source = config.is_object() && config.contains("model") ? config.at("model") : config;
    std::unique_ptr<wavenet::WaveNetConfig> parsed = wavenet::parse_config_json(source, sample_rate_);
    std::vector<std::vector<int>> allowed;
    for (const json& entry : source.at("layers"))
    {
        std::vector<int> list;
        const auto slimmable = entry.find("slimmable");
        if (slimmable != entry.end() && slimmable->is_object())
        {
            // A missing method yields an empty string and fails like any other unsupported method.
            const std::string method = slimmable->value("method", std::string());
            if (method != "slice_channels_uniform")
                fail("unsupported slimmable method '" + method + "'");
            const auto kwargs = slimmable->find("kwargs");
            if (kwargs != slimmable->end() && kwargs->is_object() && kwargs->contains("allowed_channels"))
            {
                for (const json& value : kwargs->at("allowed_channels"))
                    list.push_back(value.is_boolean() ? static_cast<int>(value.get<bool>()) : value.get<int>());
            }
            else
            {
                // With no allowed_channels given, every width from 1 up to the array's channel
                // count is allowed.
                const int channels = entry.at("channels").get<int>();
                for (int c = 1; c <= channels; ++c)
                    list.push_back(c);
            }
        }
        // Entries without a slimmable object get an empty list, leaving that array at full width.
        allowed.push_back(std::move(list));
    }
    const auto condition = source.find("condition_dsp");
    // The parser's own condition DSP is not passed on. The JSON is kept so that every built model
    // gets a fresh one, and null means no conditioning model.
    json condition_json = condition != source.end() && !condition->is_null() ? *condition : json();
    return std::make_unique<SlimmableWavenet>(std::move(parsed->layer_array_params), std::move(allowed),
                                              parsed->in_channels, parsed->head_scale, parsed->with_head,
                                              std::move(condition_json), std::move(weights), sample_rate_);
}
} // namespace nam::slimmable_wavenet
