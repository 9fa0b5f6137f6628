/*
 * Recognizes one fixed WaveNet shape and runs it with AVX2 FMA kernels: a single layer array of
 * kNumLayers LeakyReLU layers with the tabled kernel sizes and dilations, 8 or 3 channels, no
 * gating, no active FiLM and no head 1x1. is_a2_shape guards create_a2_fast_config,
 * A2FastConfig::create picks the channel count, and set_weights_ reads the weights in a fixed
 * stream order. Each process call scales the input into the first layer's ring. It then runs the
 * layers tile by tile, writing each layer's residual output into the next layer's ring and adding
 * its activations into head_sum, and finally convolves that sum over kHeadTaps taps into the
 * output. The 8-channel model keeps each frame's channels interleaved, while the 3-channel model
 * keeps one plane per channel.
 */
#include "a2_fast.h"

#include <immintrin.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <stdexcept>
#include <string>

namespace nam::wavenet::a2_fast
{
namespace
{
using nlohmann::json;

// value(key, fallback) as a number; false when present with another type.
bool number_value(const json& object, const char* key, double fallback, double& out)
{
    // An absent key yields fallback; a present value that is not a number fails.
    const auto it = object.find(key);
    if (it == object.end())
    {
        out = fallback;
        return true;
    }
    if (!it->is_number())
        return false;
    out = it->get<double>();
    return true;
}

bool int_equals(const json& object, const char* key, int fallback, int expected)
{
    double value = 0.0;
    if (!number_value(object, key, fallback, value))
        return false;
    return static_cast<long>(value) == expected; // a float counts by its integer part, as a JSON int read would
}

bool bool_value(const json& object, const char* key, bool fallback, bool& out)
{
    const auto it = object.find(key);
    if (it == object.end())
    {
        out = fallback;
        return true;
    }
    if (!it->is_boolean())
        return false;
    out = it->get<bool>();
    return true;
}

bool absent_or_null(const json& object, const char* key)
{
    const auto it = object.find(key);
    return it == object.end() || it->is_null();
}

// Needs exactly kNumLayers integer entries, each equal to its counterpart in expected.
bool integer_table(const json& array, const std::array<int, kNumLayers>& expected)
{
    if (!array.is_array() || array.size() != kNumLayers)
        return false;
    for (size_t i = 0; i < kNumLayers; ++i)
    {
        const json& entry = array[i];
        if (!entry.is_number_integer()) // signed or unsigned; a float fails
            return false;
        if (entry.get<long>() != expected[i])
            return false;
    }
    return true;
}

bool leaky_relu_entries(const json& array)
{
    if (!array.is_array() || array.size() != kNumLayers)
        return false;
    for (const json& entry : array)
    {
        if (!entry.is_object())
            return false;
        const auto type = entry.find("type");
        if (type == entry.end() || !type->is_string() || type->get<std::string>() != "LeakyReLU")
            return false;
        const auto slope = entry.find("negative_slope");
        if (slope == entry.end() || !slope->is_number())
            return false;
        // The kernels hard-code a slope of 0.01f, so the slope must match it within 1e-7; the
        // negated test also refuses a NaN slope.
        if (!(std::fabs(slope->get<float>() - 0.01f) <= 1e-7f))
            return false;
    }
    return true;
}

// Absent, null, false, or an object whose "active" is false or missing counts as inactive; a value
// of any other type fails.
bool film_inactive(const json& array, const char* key)
{
    const auto it = array.find(key);
    if (it == array.end() || it->is_null())
        return true;
    if (it->is_boolean())
        return !it->get<bool>();
    if (it->is_object())
    {
        bool active = false;
        return bool_value(*it, "active", false, active) && !active;
    }
    return false;
}

template <int C>
std::unique_ptr<DSP> build(const std::vector<float>& weights, double sample_rate)
{
    // set_weights_ throws when the stream is short or long, so a bad stream never yields a model.
    auto model = std::make_unique<A2FastModel<C>>(sample_rate);
    model->set_weights_(weights);
    return model;
}

// One layer of the 8-channel model over F frames, all in registers: a vector per
// frame holds the 8 channels. Convolution (bias, input mixin, then taps oldest
// first, inputs in order), LeakyReLU, head accumulation, then the 1x1 and
// residual into the next layer's history. Interleaved histories: taps[j] points
// at the first frame of tap j, x_in at the layer's input frames.
// How a block is cut into tiles of nearly equal size: the first `longer` tiles
// have base + 1 units (frames or vectors), the others base; computed once a block.
struct Tiling
{
    int tiles = 0;
    int base = 0;
    int longer = 0;
    int last = 8; // C = 3: real frames in the block's final vector
};

// units must be at least 1, which process ensures by returning early on empty blocks. For example,
// tiling(29, 13) gives 3 tiles with base 9 and longer 2, that is, tiles of 10, 10 and 9.
inline Tiling tiling(int units, int max_per_tile)
{
    Tiling plan;
    plan.tiles = (units + max_per_tile - 1) / max_per_tile;
    plan.base = units / plan.tiles;
    plan.longer = units - plan.base * plan.tiles;
    return plan;
}

// Pointers into one layer's weights in the layouts set_weights_ writes: conv as
// [tap][input][output] and w1x1 as [input][output].
struct Layer8
{
    const float* conv;
    const float* bias;
    const float* mixin;
    const float* w1x1;
    const float* b1x1;
};

template <int K, int F>
inline void layer8_tile(const Layer8& w, const float* const* taps, const float* x_in, const float* cond,
                        float* head_sum, float* x_out)
{
    __m256 acc[F];
    {
        // Each acc[f] starts as the bias plus the mixin weights times that frame's condition
        // sample.
        const __m256 bias = _mm256_loadu_ps(w.bias);
        const __m256 mix = _mm256_loadu_ps(w.mixin);
#pragma GCC unroll 13
        for (int f = 0; f < F; ++f)
            acc[f] = _mm256_fmadd_ps(mix, _mm256_broadcast_ss(cond + f), bias);
    }
    for (int j = 0; j < K; ++j)
    {
        const float* h = taps[j];
        // Tap j's weights form an 8x8 block. Row i holds every output's weight for input channel
        // i, which is multiplied by that channel's sample in each frame.
        const float* wj = w.conv + j * 64;
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i)
        {
            const __m256 wv = _mm256_loadu_ps(wj + i * 8);
#pragma GCC unroll 13
            for (int f = 0; f < F; ++f)
                acc[f] = _mm256_fmadd_ps(wv, _mm256_broadcast_ss(h + f * 8 + i), acc[f]);
        }
    }
    // The activations are kept here for the 1x1 after they are added to head_sum.
    alignas(32) float a[F * 8];
    const __m256 slope = _mm256_set1_ps(0.01f);
    float* hs = head_sum;
#pragma GCC unroll 13
    for (int f = 0; f < F; ++f)
    {
        // This is LeakyReLU as max(x, 0.01x), which equals x for x >= 0 and 0.01x otherwise.
        const __m256 v = _mm256_max_ps(acc[f], _mm256_mul_ps(acc[f], slope));
        _mm256_store_ps(a + f * 8, v);
        _mm256_storeu_ps(hs + f * 8, _mm256_add_ps(_mm256_loadu_ps(hs + f * 8), v));
    }
    // The last layer has no next ring, so only its head contribution is kept.
    if (x_out == nullptr)
        return;
    const float* xi = x_in;
    {
        // The 1x1 starts from its bias plus the layer's own input, which forms the residual path.
        const __m256 b1 = _mm256_loadu_ps(w.b1x1);
#pragma GCC unroll 13
        for (int f = 0; f < F; ++f)
            acc[f] = _mm256_add_ps(b1, _mm256_loadu_ps(xi + f * 8));
    }
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i)
    {
        const __m256 wv = _mm256_loadu_ps(w.w1x1 + i * 8);
#pragma GCC unroll 13
        for (int f = 0; f < F; ++f)
            acc[f] = _mm256_fmadd_ps(wv, _mm256_broadcast_ss(a + f * 8 + i), acc[f]);
    }
    float* xo = x_out;
#pragma GCC unroll 13
    for (int f = 0; f < F; ++f)
        _mm256_storeu_ps(xo + f * 8, acc[f]);
}

constexpr int kMaxTile8 = 13;

// A compile-time chain from F = 13 down to 1 calls the tile whose F equals frames; a frames value
// of 0 or above 13 matches none and does nothing.
template <int K, int F = kMaxTile8>
inline void layer8_dispatch(int frames, const Layer8& w, const float* const* taps, const float* x_in,
                            const float* cond, float* head_sum, float* x_out)
{
    if constexpr (F >= 1)
    {
        if (frames == F)
            layer8_tile<K, F>(w, taps, x_in, cond, head_sum, x_out);
        else
            layer8_dispatch<K, F - 1>(frames, w, taps, x_in, cond, head_sum, x_out);
    }
}

// The block in tiles of nearly equal size, at most kMaxTile8 frames each, so that
// every tile keeps enough independent chains in flight.
template <int K>
void layer8(const Tiling& plan, const Layer8& w, const float* const* taps, const float* x_in, const float* cond,
            float* head_sum, float* x_out)
{
    const int tiles = plan.tiles;
    const int base = plan.base;
    const int longer = plan.longer;
    // Pointers advance tile by tile, so that inside a tile every address is a
    // pointer plus a constant.
    const float* tap[K];
    for (int j = 0; j < K; ++j)
        tap[j] = taps[j];
    for (int tile = 0; tile < tiles; ++tile)
    {
        // The first `longer` tiles take one extra frame.
        const int frames = base + (tile < longer ? 1 : 0);
        layer8_dispatch<K>(frames, w, tap, x_in, cond, head_sum, x_out);
        // Interleaved histories step 8 floats per frame, and the condition steps one sample per
        // frame.
        for (int j = 0; j < K; ++j)
            tap[j] += frames * 8;
        x_in += frames * 8;
        cond += frames;
        head_sum += frames * 8;
        if (x_out != nullptr)
            x_out += frames * 8;
    }
}

// One layer of the 3-channel model over F vectors of 8 frames, in registers:
// planar histories, a vector holds 8 consecutive frames of one channel. The same
// steps as the 8-channel tile. Of the final vector, `last` frames are real (8 for
// a whole one); the lanes past them read whatever follows in memory and are never
// stored into a history.
struct Layer3
{
    const float* conv;
    const float* bias;
    const float* mixin;
    const float* w1x1;
    const float* b1x1;
};

// Sets lanes 0 to count - 1; lanes_below(5) sets lanes 0-4, so a masked store writes only the real
// frames.
inline __m256i lanes_below(int count)
{
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

template <int K, int F>
inline void layer3_tile(const Layer3& w, const float* const* taps, long in_stride, const float* x_in,
                        const float* cond, float* head_sum, long head_stride, float* x_out, long out_stride, int last)
{
    // acc[o][f] holds output channel o for the 8 frames of vector f.
    __m256 acc[3][F];
#pragma GCC unroll 3
    for (int o = 0; o < 3; ++o)
    {
        const __m256 bias = _mm256_set1_ps(w.bias[o]);
        const __m256 mix = _mm256_set1_ps(w.mixin[o]);
#pragma GCC unroll 4
        // Each vector loads 8 condition samples; condition has 8 spare floats, so the final
        // vector's load stays in bounds.
        for (int f = 0; f < F; ++f)
            acc[o][f] = _mm256_fmadd_ps(mix, _mm256_loadu_ps(cond + 8 * f), bias);
    }
    for (int j = 0; j < K; ++j)
    {
        const float* h = taps[j];
        // Weight (tap j, input i, output o) sits at j*9 + i*3 + o, the same [tap][input][output]
        // layout as the 8-channel model.
        const float* wj = w.conv + j * 9;
#pragma GCC unroll 3
        for (int i = 0; i < 3; ++i)
        {
            const __m256 w0 = _mm256_set1_ps(wj[i * 3]);
            const __m256 w1 = _mm256_set1_ps(wj[i * 3 + 1]);
            const __m256 w2 = _mm256_set1_ps(wj[i * 3 + 2]);
#pragma GCC unroll 4
            for (int f = 0; f < F; ++f)
            {
                const __m256 xv = _mm256_loadu_ps(h + i * in_stride + 8 * f);
                acc[0][f] = _mm256_fmadd_ps(w0, xv, acc[0][f]);
                acc[1][f] = _mm256_fmadd_ps(w1, xv, acc[1][f]);
                acc[2][f] = _mm256_fmadd_ps(w2, xv, acc[2][f]);
            }
        }
    }
    const __m256 slope = _mm256_set1_ps(0.01f);
#pragma GCC unroll 3
    for (int o = 0; o < 3; ++o)
    {
        float* hs = head_sum + o * head_stride;
#pragma GCC unroll 4
        for (int f = 0; f < F; ++f)
        {
            acc[o][f] = _mm256_max_ps(acc[o][f], _mm256_mul_ps(acc[o][f], slope));
            // Head sums are stored as whole vectors even past `last`; each head_sum plane is
            // rounded up to whole vectors, so these lanes stay inside their plane.
            _mm256_storeu_ps(hs + 8 * f, _mm256_add_ps(_mm256_loadu_ps(hs + 8 * f), acc[o][f]));
        }
    }
    if (x_out == nullptr)
        return;
    // Output by output, so that its four weights are broadcast once for the tile.
#pragma GCC unroll 3
    for (int o = 0; o < 3; ++o)
    {
        const __m256 b1 = _mm256_set1_ps(w.b1x1[o]);
        const __m256 w0 = _mm256_set1_ps(w.w1x1[o]);
        const __m256 w1 = _mm256_set1_ps(w.w1x1[3 + o]);
        const __m256 w2 = _mm256_set1_ps(w.w1x1[6 + o]);
        const float* xi = x_in + o * in_stride;
        float* xo = x_out + o * out_stride;
#pragma GCC unroll 4
        for (int f = 0; f < F; ++f)
        {
            __m256 y = _mm256_add_ps(b1, _mm256_loadu_ps(xi + 8 * f));
            y = _mm256_fmadd_ps(w0, acc[0][f], y);
            y = _mm256_fmadd_ps(w1, acc[1][f], y);
            y = _mm256_fmadd_ps(w2, acc[2][f], y);
            // Only a partial final vector is masked, so lanes past the block never enter the next
            // ring.
            if (f + 1 < F || last == 8)
                _mm256_storeu_ps(xo + 8 * f, y);
            else
                _mm256_maskstore_ps(xo + 8 * f, lanes_below(last), y);
        }
    }
}

// A tile holds at most 3 vectors, that is, 24 frames.
constexpr int kMaxTile3 = 3; // vectors of 8 frames

template <int K>
void layer3(const Tiling& plan, const Layer3& w, const float* const* taps, long in_stride, const float* x_in, const float* cond,
            float* head_sum, long head_stride, float* x_out, long out_stride)
{
    const int tiles = plan.tiles;
    const int base = plan.base;
    const int longer = plan.longer;
    const float* tap[K];
    for (int j = 0; j < K; ++j)
        tap[j] = taps[j];
    for (int tile = 0; tile < tiles; ++tile)
    {
        const int count = base + (tile < longer ? 1 : 0);
        // Only the block's final tile can end in a partial vector.
        const int last = tile + 1 < tiles ? 8 : plan.last;
        if (count == 4)
            layer3_tile<K, 4>(w, tap, in_stride, x_in, cond, head_sum, head_stride, x_out, out_stride, last);
        else if (count == 3)
            layer3_tile<K, 3>(w, tap, in_stride, x_in, cond, head_sum, head_stride, x_out, out_stride, last);
        else if (count == 2)
            layer3_tile<K, 2>(w, tap, in_stride, x_in, cond, head_sum, head_stride, x_out, out_stride, last);
        else
            layer3_tile<K, 1>(w, tap, in_stride, x_in, cond, head_sum, head_stride, x_out, out_stride, last);
        // Planar histories step one float per frame, 8 per vector.
        const int frames = 8 * count;
        for (int j = 0; j < K; ++j)
            tap[j] += frames;
        x_in += frames;
        cond += frames;
        head_sum += frames;
        if (x_out != nullptr)
            x_out += frames;
    }
}

// y = scale * (bias + sum over taps j, channels c of w[j*C + c] * h[c][t - 15 + j])
// for F vectors of 8 frames; taps[j] points at channel 0 of tap j (planar, `stride`
// floats per channel). Of the final vector, `last` frames are stored.
template <int C, int F>
inline void head_tile(const float* const* taps, long stride, const float* w, float bias, float scale, float* y,
                      int last)
{
    __m256 acc[F];
#pragma GCC unroll 8
    for (int f = 0; f < F; ++f)
        acc[f] = _mm256_set1_ps(bias);
    for (int j = 0; j < kHeadTaps; ++j)
    {
#pragma GCC unroll 8
        for (int c = 0; c < C; ++c)
        {
            const __m256 wv = _mm256_set1_ps(w[j * C + c]);
            const float* h = taps[j] + c * stride;
#pragma GCC unroll 8
            for (int f = 0; f < F; ++f)
                acc[f] = _mm256_fmadd_ps(wv, _mm256_loadu_ps(h + 8 * f), acc[f]);
        }
    }
    const __m256 s = _mm256_set1_ps(scale);
#pragma GCC unroll 8
    for (int f = 0; f + 1 < F; ++f)
        _mm256_storeu_ps(y + 8 * f, _mm256_mul_ps(s, acc[f]));
    // A partial final vector stores only its `last` real frames into the output.
    if (last == 8)
        _mm256_storeu_ps(y + 8 * (F - 1), _mm256_mul_ps(s, acc[F - 1]));
    else
        _mm256_maskstore_ps(y + 8 * (F - 1), lanes_below(last), _mm256_mul_ps(s, acc[F - 1]));
}

// A compile-time chain from F = 8 down to 1 calls the tile matching the chunk's vector count.
template <int C, int F = 8>
inline void head_dispatch(int vectors, const float* const* taps, long stride, const float* w, float bias, float scale,
                          float* y, int last)
{
    if constexpr (F >= 1)
    {
        if (vectors == F)
            head_tile<C, F>(taps, stride, w, bias, scale, y, last);
        else
            head_dispatch<C, F - 1>(vectors, taps, stride, w, bias, scale, y, last);
    }
}

// The head over n frames, up to 64 at a time so that enough sums are in flight.
template <int C>
void head_block(int n, const float* const* taps, long stride, const float* w, float bias, float scale, float* y)
{
    const float* tap[kHeadTaps];
    for (int j = 0; j < kHeadTaps; ++j)
        tap[j] = taps[j];
    for (int t = 0; t < n; t += 64)
    {
        // For example, n = 100 gives one 64-frame chunk of 8 vectors with last 8, then 36 frames
        // as 5 vectors with last 4.
        const int frames = std::min(64, n - t);
        const int vectors = (frames + 7) / 8;
        head_dispatch<C>(vectors, tap, stride, w, bias, scale, y + t, frames - 8 * (vectors - 1));
        // The head ring is planar, so each tap steps 64 floats per chunk.
        for (int j = 0; j < kHeadTaps; ++j)
            tap[j] += 64;
    }
}
} // namespace

// True only when every checked field matches; an absent optional field takes the default given to
// number_value, int_equals or bool_value. On success, channels, if non-null, receives 8 or 3.
bool is_a2_shape(const json& config, int* channels)
{
    if (!config.is_object())
        return false;
    const auto layers = config.find("layers");
    if (layers == config.end() || !layers->is_array() || layers->size() != 1)
        return false;
    if (!absent_or_null(config, "head"))
        return false;
    // An embedded condition model changes what the layers are conditioned on; only
    // the general WaveNet runs one.
    if (!absent_or_null(config, "condition_dsp"))
        return false;
    const auto head_scale = config.find("head_scale");
    if (head_scale == config.end() || !head_scale->is_number())
        return false;
    if (!int_equals(config, "in_channels", 1, 1))
        return false;

    const json& a = (*layers)[0];
    if (!a.is_object())
        return false;
    // The defaults here are 0, so input_size and condition_size must be given, and equal 1.
    if (!int_equals(a, "input_size", 0, 1) || !int_equals(a, "condition_size", 0, 1))
        return false;
    double c = 0.0, bottleneck = 0.0;
    if (!number_value(a, "channels", 0, c) || !number_value(a, "bottleneck", 0, bottleneck))
        return false;
    // Channels and bottleneck must agree and be 8 or 3; a float such as 8.7 counts as 8.
    const int count = static_cast<int>(c);
    if (static_cast<int>(bottleneck) != count || (count != 8 && count != 3))
        return false;

    const auto kernel_sizes = a.find("kernel_sizes");
    if (kernel_sizes == a.end() || !integer_table(*kernel_sizes, kKernelSizes))
        return false;
    const auto dilations = a.find("dilations");
    if (dilations == a.end() || !integer_table(*dilations, kDilations))
        return false;
    const auto activation = a.find("activation");
    if (activation == a.end() || !leaky_relu_entries(*activation))
        return false;

    // gating_mode may be absent or null; otherwise every entry must be "none".
    const auto gating = a.find("gating_mode");
    if (gating != a.end() && !gating->is_null())
    {
        if (!gating->is_array() || gating->size() != kNumLayers)
            return false;
        for (const json& mode : *gating)
            if (!mode.is_string() || mode.get<std::string>() != "none")
                return false;
    }
    const auto secondary = a.find("secondary_activation");
    if (secondary != a.end() && !secondary->is_null())
    {
        if (!secondary->is_array() || secondary->size() != kNumLayers)
            return false;
        for (const json& entry : *secondary)
            if (!entry.is_null())
                return false;
    }

    // A head1x1 that is not an object is accepted; an object must not be active.
    const auto head1x1 = a.find("head1x1");
    if (head1x1 != a.end() && head1x1->is_object())
    {
        bool active = false;
        if (!bool_value(*head1x1, "active", false, active) || active)
            return false;
    }
    const auto layer1x1 = a.find("layer1x1");
    // layer1x1 must be present and active, because every layer applies the 1x1 mix with its
    // residual.
    if (layer1x1 == a.end() || !layer1x1->is_object())
        return false;
    bool layer1x1_active = false;
    if (!bool_value(*layer1x1, "active", false, layer1x1_active) || !layer1x1_active ||
        !int_equals(*layer1x1, "groups", 1, 1))
        return false;

    const auto head = a.find("head");
    if (head == a.end() || !head->is_object())
        return false;
    bool head_bias = false;
    // The head must have one output, kHeadTaps taps and a bias, which is what head_tile computes.
    if (!int_equals(*head, "out_channels", 0, 1) || !int_equals(*head, "kernel_size", 0, kHeadTaps) ||
        !bool_value(*head, "bias", false, head_bias) || !head_bias)
        return false;

    for (const char* key : {"conv_pre_film", "conv_post_film", "input_mixin_pre_film", "input_mixin_post_film",
                            "activation_pre_film", "activation_post_film", "layer1x1_post_film",
                            "head1x1_post_film"})
        if (!film_inactive(a, key))
            return false;
    if (!int_equals(a, "groups_input", 1, 1) || !int_equals(a, "groups_input_mixin", 1, 1))
        return false;
    if (!absent_or_null(a, "slimmable"))
        return false;

    if (channels != nullptr)
        *channels = count;
    return true;
}

std::unique_ptr<ModelConfig> create_a2_fast_config(const json& config, double /*sample_rate*/)
{
    int channels = 0;
    // The shape is checked again here, so a config that fails is_a2_shape throws instead of
    // building.
    if (!is_a2_shape(config, &channels))
        throw std::runtime_error("create_a2_fast_config: config does not match A2 shape");
    return std::make_unique<A2FastConfig>(channels);
}

std::unique_ptr<DSP> A2FastConfig::create(std::vector<float> weights, double sample_rate)
{
    if (channels == 8)
        return build<8>(weights, sample_rate);
    if (channels == 3)
        return build<3>(weights, sample_rate);
    // Any channel count other than 8 or 3 throws.
    throw std::runtime_error("A2FastConfig: unsupported channel count " + std::to_string(channels));
}

// Fixes each layer's geometry from kKernelSizes and kDilations. tap_back[j] is how many floats
// back tap j sits, tap 0 being the oldest. For example, kernel 6, dilation 2 and frame_stride 8
// give lag 10, tap_back[0] = 5·2·8 = 80 and tap_back[5] = 0.
template <int C>
A2FastModel<C>::A2FastModel(double expected_sample_rate_)
    : DSP(1, 1, expected_sample_rate_)
{
    long samples = 0;
    for (int l = 0; l < kNumLayers; ++l)
    {
        Layer& layer = layers[static_cast<size_t>(l)];
        layer.kernel_size = kKernelSizes[static_cast<size_t>(l)];
        layer.dilation = kDilations[static_cast<size_t>(l)];
        layer.lag = static_cast<long>(layer.dilation) * (layer.kernel_size - 1);
        layer.ring.lag = layer.lag;
        // 8-channel rings interleave a frame's channels, so frames lie 8 floats apart; 3-channel
        // rings are planar, with frames 1 float apart.
        layer.ring.frame_stride = C == 8 ? C : 1;
        for (int j = 0; j < layer.kernel_size; ++j)
            layer.tap_back[static_cast<size_t>(j)] =
                static_cast<long>(layer.kernel_size - 1 - j) * layer.dilation * layer.ring.frame_stride;
        layer.conv.assign(static_cast<size_t>(C * C * layer.kernel_size), 0.0f);
        samples += layer.lag;
    }
    head_ring.lag = kHeadTaps - 1;
    // The sum of all layer lags plus the head's kHeadTaps - 1.
    prewarm_samples = static_cast<int>(samples + kHeadTaps - 1);
}

template <int C>
void A2FastModel<C>::set_weights_(const std::vector<float>& weights)
{
    // The stream order is: C rechannel gains; then, per layer, conv by output, input and tap, C
    // biases, C mixins, the 1x1 by output and input, and C 1x1 biases; then the head by channel
    // and tap; then head_bias and head_scale.
    auto it = weights.cbegin();
    const auto end = weights.cend();
    const auto next = [&]() {
        if (it == end)
            throw std::runtime_error("A2FastModel: weight stream exhausted");
        return *it++;
    };
    for (int c = 0; c < C; ++c)
        rechannel[static_cast<size_t>(c)] = next();
    for (Layer& layer : layers)
    {
        const int k = layer.kernel_size;
        for (int o = 0; o < C; ++o)
            for (int i = 0; i < C; ++i)
                for (int j = 0; j < k; ++j)
                    layer.conv[static_cast<size_t>(j * C * C + i * C + o)] = next();
        for (float& b : layer.bias)
            b = next();
        for (float& m : layer.mixin)
            m = next();
        for (int o = 0; o < C; ++o)
            for (int i = 0; i < C; ++i)
                layer.w1x1[static_cast<size_t>(i * C + o)] = next();
        for (float& b : layer.b1x1)
            b = next();
    }
    for (int c = 0; c < C; ++c)
        for (int j = 0; j < kHeadTaps; ++j)
            head[static_cast<size_t>(j * C + c)] = next();
    head_bias = next();
    head_scale = next();
    if (it != end)
        throw std::runtime_error("A2FastModel: weight stream has " + std::to_string(end - it) + " trailing bytes");
}

template <int C>
void A2FastModel<C>::Ring::resize(int max_buffer_size)
{
    // Room for at least two blocks, and at least twice the lag, past the kept
    // history: the move to the front then costs at most half a frame per frame
    // processed, and short histories move rarely.
    const long room = std::max<long>({2L * max_buffer_size, 2L * lag, 256L});
    // For example, max_buffer_size 512 and lag 100 give room = max(1024, 200, 256) = 1024,
    // capacity 1124 and plane 1132.
    capacity = lag + room;
    // The 8 spare floats per plane let a partial final vector load past capacity without leaving
    // its plane.
    plane = capacity + 8;
    // Planar rings step a whole plane between channels; interleaved rings keep channels adjacent,
    // with stride 1.
    channel_stride = frame_stride == 1 ? plane : 1;
    storage.assign(static_cast<size_t>(C * plane), 0.0f);
    // The history starts as lag frames of zeros before the first frame.
    write_pos = lag;
}

template <int C>
void A2FastModel<C>::Ring::move_to_front()
{
    // The lag frames before write_pos are copied to the start, each plane for planar rings or in
    // one run for interleaved ones, so every tap's history stays intact.
    const long from = write_pos - lag;
    if (frame_stride == 1)
        for (int c = 0; c < C; ++c)
        {
            float* p = storage.data() + c * channel_stride;
            std::copy(p + from, p + write_pos, p);
        }
    else
        std::copy(frame(from), frame(write_pos), frame(0));
    write_pos = lag;
}

template <int C>
void A2FastModel<C>::SetMaxBufferSize(int max_buffer_size_)
{
    assert(max_buffer_size_ >= 0);
    DSP::SetMaxBufferSize(max_buffer_size_);
    const size_t m = static_cast<size_t>(max_buffer_size_);
    // Planes of whole vectors, so that a vector past the last frame stays in its plane.
    head_stride = C == 8 ? C * static_cast<long>(m) : static_cast<long>((m + 7) / 8 * 8);
    head_sum.assign(static_cast<size_t>(C == 8 ? head_stride : C * head_stride), 0.0f);
    // 8 extra floats keep layer3_tile's condition loads for a partial final vector in bounds.
    condition.assign(m + 8, 0.0f);
    for (Layer& layer : layers)
        layer.ring.resize(max_buffer_size_);
    head_ring.resize(max_buffer_size_);
}

template <int C>
void A2FastModel<C>::process(float** input, float** output, int num_frames)
{
    const int n = num_frames;
    if (n < 1)
        return;
    // A block longer than the current maximum grows every buffer before anything is written.
    if (n > max_buffer_size)
        SetMaxBufferSize(n);

    // condition holds the block's input samples: they feed the first layer and are also every
    // layer's mixin conditioning.
    std::copy(input[0], input[0] + n, condition.begin());
    Tiling plan;
    if constexpr (C == 8)
        plan = tiling(n, kMaxTile8);
    else
    {
        const int vectors = (n + 7) / 8;
        plan = tiling(vectors, kMaxTile3);
        // For example, n = 100 gives 13 vectors tiled as 3, 3, 3, 2, 2, with 4 real frames in the
        // final vector.
        plan.last = n - 8 * (vectors - 1);
    }
    for (Layer& layer : layers)
        layer.ring.make_room(n);
    head_ring.make_room(n);
    const float* taps[kHeadTaps];
    if constexpr (C == 8)
    {
        {
            Ring& first = layers[0].ring;
            const __m256 gain = _mm256_loadu_ps(rechannel.data());
            float* x0 = first.frame(first.write_pos);
            // Input frame t is condition[t] times the per-channel rechannel gains, written
            // straight into the first ring.
            for (int t = 0; t < n; ++t)
                _mm256_storeu_ps(x0 + t * C, _mm256_mul_ps(_mm256_set1_ps(condition[static_cast<size_t>(t)]), gain));
            first.commit(n);
        }
        // Only C·n floats are cleared, the part this block adds into.
        std::fill(head_sum.data(), head_sum.data() + C * n, 0.0f);
        for (int l = 0; l < kNumLayers; ++l)
        {
            Layer& layer = layers[static_cast<size_t>(l)];
            Ring& ring = layer.ring;
            const long write_pos = ring.write_pos - n; // this block's input, committed above
            const int k = layer.kernel_size;
            const float* x_in = ring.frame(write_pos);
            for (int j = 0; j < k; ++j)
                taps[j] = x_in - layer.tap_back[static_cast<size_t>(j)];
            Ring* next = l + 1 < kNumLayers ? &layers[static_cast<size_t>(l + 1)].ring : nullptr;
            // Layer l writes its residual output straight into layer l + 1's ring at that ring's
            // write position; the last layer has no such ring.
            float* x_out = next != nullptr ? next->frame(next->write_pos) : nullptr;
            const Layer8 w{layer.conv.data(), layer.bias.data(), layer.mixin.data(), layer.w1x1.data(),
                           layer.b1x1.data()};
            if (k == 6)
                layer8<6>(plan, w, taps, x_in, condition.data(), head_sum.data(), x_out);
            else if (k == 15)
                layer8<15>(plan, w, taps, x_in, condition.data(), head_sum.data(), x_out);
            else
                throw std::runtime_error("A2FastModel: unexpected kernel_size " + std::to_string(k));
            // The next layer's input is committed only after this layer has written it.
            if (next != nullptr)
                next->commit(n);
        }
        // The head reads channel planes: transpose into its ring.
        float* h = head_ring.frame(head_ring.write_pos);
        // This transposes head_sum[t*C + c] into plane c of the head ring.
        for (int t = 0; t < n; ++t)
            for (int c = 0; c < C; ++c)
                h[c * head_ring.channel_stride + t] = head_sum[static_cast<size_t>(t * C + c)];
        const long head_pos = head_ring.write_pos;
        head_ring.commit(n);
        for (int j = 0; j < kHeadTaps; ++j)
            taps[j] = head_ring.storage.data() + head_ring.start(head_pos, kHeadTaps - 1 - j);
        head_block<C>(n, taps, head_ring.channel_stride, head.data(), head_bias, head_scale, output[0]);
    }
    else
    {
        {
            Ring& first = layers[0].ring;
            float* x0 = first.frame(first.write_pos);
            for (int c = 0; c < C; ++c)
            {
                const float gain = rechannel[static_cast<size_t>(c)];
                float* xc = x0 + c * first.channel_stride;
                for (int t = 0; t < n; ++t)
                    xc[t] = condition[static_cast<size_t>(t)] * gain;
            }
            first.commit(n);
        }
        // The whole head_sum is cleared, padding lanes included, since the tiles add into full
        // vectors.
        std::fill(head_sum.begin(), head_sum.end(), 0.0f);
        for (int l = 0; l < kNumLayers; ++l)
        {
            Layer& layer = layers[static_cast<size_t>(l)];
            Ring& ring = layer.ring;
            const long write_pos = ring.write_pos - n;
            const int k = layer.kernel_size;
            const float* x_in = ring.frame(write_pos);
            for (int j = 0; j < k; ++j)
                taps[j] = x_in - layer.tap_back[static_cast<size_t>(j)];
            Ring* next = l + 1 < kNumLayers ? &layers[static_cast<size_t>(l + 1)].ring : nullptr;
            float* x_out = next != nullptr ? next->frame(next->write_pos) : nullptr;
            const long out_stride = next != nullptr ? next->channel_stride : 0;
            const Layer3 w{layer.conv.data(), layer.bias.data(), layer.mixin.data(), layer.w1x1.data(),
                           layer.b1x1.data()};
            if (k == 6)
                layer3<6>(plan, w, taps, ring.channel_stride, x_in, condition.data(), head_sum.data(), head_stride,
                          x_out, out_stride);
            else if (k == 15)
                layer3<15>(plan, w, taps, ring.channel_stride, x_in, condition.data(), head_sum.data(), head_stride,
                           x_out, out_stride);
            else
                throw std::runtime_error("A2FastModel: unexpected kernel_size " + std::to_string(k));
            if (next != nullptr)
                next->commit(n);
        }
        float* h = head_ring.frame(head_ring.write_pos);
        // head_sum is already planar here, so each channel plane is copied as it is.
        for (int c = 0; c < C; ++c)
            std::copy(head_sum.data() + c * head_stride, head_sum.data() + c * head_stride + n,
                      h + c * head_ring.channel_stride);
        const long head_pos = head_ring.write_pos;
        head_ring.commit(n);
        for (int j = 0; j < kHeadTaps; ++j)
            taps[j] = head_ring.storage.data() + head_ring.start(head_pos, kHeadTaps - 1 - j);
        head_block<C>(n, taps, head_ring.channel_stride, head.data(), head_bias, head_scale, output[0]);
    }
}

// Explicit instantiations for the only two channel counts that A2FastConfig::create builds.
template class A2FastModel<3>;
template class A2FastModel<8>;
} // namespace nam::wavenet::a2_fast
