/*
 * Runs a WaveNet described by a .nam JSON object one frame at a time, as a plain scalar reference.
 * The Impl constructor walks the config and pulls every weight through a Source callback in a
 * fixed order: for each array the rechannel, each layer's convolution, mixin, optional 1x1s and
 * FiLMs, and the array head; then any post-head convolutions; and finally the head scale. Each
 * Conv keeps its own ring-buffer history, so step must be called once per frame in time order.
 * count_weights repeats the same walk with a counting source, so the weight count and the load
 * order cannot disagree.
 */
#include "reference_wavenet.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace nam::testing
{
namespace
{
using nlohmann::json;
using Source = std::function<float()>;

float rational_tanh(float x)
{
    const float a = std::fabs(x);
    const float s = x * x;
    // The numerator carries a factor of x, while the denominator uses only s and an absolute value
    // of an odd expression, so the result is odd: rational_tanh(-x) = -rational_tanh(x).
    const float numerator = std::fma(s, std::fma(a, 0.821226656f, 0.893229842f), std::fma(a, 2.45550752f, 2.45550752f)) * x;
    const float denominator = std::fma(s + 2.44506645f, std::fabs(std::fma(a, x * 0.814642727f, x)), 2.44506645f);
    return numerator / denominator;
}

// A pointwise activation chosen by its type string. The slope and bound fields are used only by
// the types that read them.
struct ScalarActivation
{
    std::string type = "Tanh";
    std::vector<float> slopes{0.01f};
    float min_val = -1.0f, max_val = 1.0f, min_slope = 0.01f, max_slope = 0.01f;
    bool fast = false;

    // Accepts either a bare type name or an object with a "type" key. Missing parameters keep the
    // defaults above (slope 0.01, hardtanh bounds of ±1), and fast_tanh affects only the "Tanh"
    // case.
    static ScalarActivation read(const json& j, bool fast_tanh)
    {
        ScalarActivation a;
        a.fast = fast_tanh;
        if (j.is_string())
            a.type = j.get<std::string>();
        else
        {
            a.type = j.at("type").get<std::string>();
            if (a.type == "LeakyReLU")
                a.slopes = {j.value("negative_slope", 0.01f)};
            if (a.type == "PReLU")
            {
                // A single negative_slope takes precedence over a negative_slopes list.
                if (j.contains("negative_slope"))
                    a.slopes = {j.at("negative_slope").get<float>()};
                else if (j.contains("negative_slopes"))
                    a.slopes = j.at("negative_slopes").get<std::vector<float>>();
            }
            // Both spellings are accepted, here and in operator().
            if (a.type == "LeakyHardtanh" || a.type == "LeakyHardTanh")
            {
                a.min_val = j.value("min_val", -1.0f);
                a.max_val = j.value("max_val", 1.0f);
                a.min_slope = j.value("min_slope", 0.01f);
                a.max_slope = j.value("max_slope", 0.01f);
            }
        }
        return a;
    }

    // Dispatches on the string on every call. read does not validate the name, so an unknown type
    // throws on the first frame rather than at load.
    float operator()(float x, std::size_t channel) const
    {
        if (type == "Tanh")
            return fast ? rational_tanh(x) : std::tanh(x);
        if (type == "Fasttanh")
            return rational_tanh(x);
        if (type == "Hardtanh")
            return std::min(1.0f, std::max(-1.0f, x));
        if (type == "ReLU")
            return x > 0.0f ? x : 0.0f;
        if (type == "LeakyReLU")
            return x > 0.0f ? x : x * slopes[0];
        // Per-channel slopes repeat with period slopes.size(), so a single slope applies to every
        // channel.
        if (type == "PReLU")
            return x > 0.0f ? x : x * slopes[channel % slopes.size()];
        if (type == "Sigmoid")
            return 1.0f / (std::exp(-x) + 1.0f);
        if (type == "SiLU")
            return x * (1.0f / (std::exp(-x) + 1.0f));
        if (type == "Hardswish")
            return x * std::min(std::max(x + 3.0f, 0.0f), 6.0f) * 0.16666667f;
        if (type == "Softsign")
            return x / (std::fabs(x) + 1.0f);
        if (type == "LeakyHardtanh" || type == "LeakyHardTanh")
        {
            // Outside the bounds the line continues with the given slope. Example: min_val -1 and
            // min_slope 0.01 give x = -3 → (-2)(0.01) - 1 = -1.02.
            if (x < min_val)
                return (x - min_val) * min_slope + min_val;
            if (x > max_val)
                return (x - max_val) * max_slope + max_val;
            return x;
        }
        throw std::runtime_error("reference: unknown activation " + type);
    }
};

// A causal convolution with its own per-frame history; a 1x1 is kernel size 1.
struct Conv
{
    int in = 0, out = 0, kernel = 1, dilation = 1, groups = 1;
    bool bias = false;
    // w is zero-filled first, so entries outside a channel group stay zero and the dense loop in
    // step needs no group test.
    std::vector<float> w; // [tap][out][in], zero outside the groups
    std::vector<float> b;
    std::vector<float> history; // [slot][in]
    std::size_t mask = 0, pos = 0;

    Conv() = default;
    // Weights are read from next in group, output, input, tap order (tap innermost) but stored
    // tap-major, followed by one bias per output. The order in which callers construct Convs is
    // therefore the weight order in the file.
    Conv(int in_, int out_, int kernel_, int dilation_, bool bias_, int groups_, const Source& next)
        : in(in_), out(out_), kernel(kernel_), dilation(dilation_), groups(groups_), bias(bias_)
    {
        // Rejects channel counts not divisible by groups, and shapes whose weight count or
        // dilation span exceeds 2^24.
        if (in < 0 || out < 0 || kernel < 1 || dilation < 0 || groups < 1 || in % groups != 0 || out % groups != 0 ||
            static_cast<long>(in) * out * kernel > (1L << 24) || static_cast<long>(dilation) * kernel > (1L << 24))
            throw std::runtime_error("reference: unsupported convolution shape");
        w.assign(static_cast<std::size_t>(kernel * out * in), 0.0f);
        const int og = out / groups, ig = in / groups;
        for (int g = 0; g < groups; ++g)
            for (int o = 0; o < og; ++o)
                for (int i = 0; i < ig; ++i)
                    for (int k = 0; k < kernel; ++k)
                        w[static_cast<std::size_t>((k * out + g * og + o) * in + g * ig + i)] = next();
        if (bias)
            for (int o = 0; o < out; ++o)
                b.push_back(next());
        // History holds dilation·(kernel−1)+1 frames, rounded up to a power of two so a mask can
        // replace modulo. Example: kernel 3 and dilation 2 need 5 frames, giving 8 slots and mask
        // 7.
        std::size_t slots = 1;
        while (slots < static_cast<std::size_t>(dilation * (kernel - 1) + 1))
            slots *= 2;
        mask = slots - 1;
        history.assign(slots * static_cast<std::size_t>(in), 0.0f);
    }

    void step(const float* x, float* y)
    {
        // The current frame is stored before the taps are read, so the last tap (k = kernel−1,
        // offset 0) sees x itself.
        std::copy(x, x + in, history.begin() + static_cast<long>((pos & mask) * static_cast<std::size_t>(in)));
        for (int o = 0; o < out; ++o)
        {
            float sum = 0.0f;
            for (int k = 0; k < kernel; ++k)
            {
                // Unsigned wraparound in pos minus the offset gives the right slot because the
                // slot count is a power of two and the mask keeps the low bits. Example: pos 1,
                // offset 4, mask 7 gives slot 5.
                const std::size_t slot = (pos - static_cast<std::size_t>(dilation * (kernel - 1 - k))) & mask;
                const float* h = history.data() + slot * static_cast<std::size_t>(in);
                const float* row = w.data() + static_cast<std::size_t>((k * out + o) * in);
                for (int i = 0; i < in; ++i)
                    sum += row[i] * h[i];
            }
            y[o] = sum + (bias ? b[static_cast<std::size_t>(o)] : 0.0f);
        }
        // pos advances once per call; skipping or repeating a call shifts every later tap.
        ++pos;
    }
};

// Feature-wise modulation: a 1x1 convolution of the condition gives a per-channel scale for dim
// channels and, when shift is set, an offset as well.
struct Film
{
    bool active = false, shift = false;
    int dim = 0;
    Conv conv;
    std::vector<float> scratch;

    // A missing key or a literal false leaves the FiLM inactive; otherwise active and shift each
    // default to true. read takes no weights; load does, so the order of the load calls sets the
    // weight order.
    static Film read(const json& layer, const char* key, int condition_size, int dim)
    {
        Film f;
        if (!layer.contains(key) || (layer.at(key).is_boolean() && !layer.at(key).get<bool>()))
            return f;
        const json& j = layer.at(key);
        f.active = j.value("active", true);
        f.shift = j.value("shift", true);
        f.dim = dim;
        (void)condition_size;
        return f;
    }
    void load(int condition_size, int groups, const Source& next)
    {
        if (!active)
            return;
        // Output rows are the dim scales followed by the dim shifts, matching the indexing in
        // apply.
        conv = Conv(condition_size, shift ? 2 * dim : dim, 1, 1, true, groups, next);
        scratch.assign(static_cast<std::size_t>(conv.out), 0.0f);
    }
    void apply(float* x, const float* condition)
    {
        if (!active)
            return;
        conv.step(condition, scratch.data());
        for (int c = 0; c < dim; ++c)
            x[c] = x[c] * scratch[static_cast<std::size_t>(c)] + (shift ? scratch[static_cast<std::size_t>(dim + c)] : 0.0f);
    }
};

int film_groups(const json& layer, const char* key)
{
    // Group count for a FiLM's convolution, or 1 when the key is absent or not an object.
    if (!layer.contains(key) || !layer.at(key).is_object())
        return 1;
    return layer.at(key).value("groups", 1);
}

// Per-layer state. The convolution and the mixin each produce rows values (bottleneck, doubled
// when gated), and the named vectors are scratch buffers reused every frame.
struct Layer
{
    int channels = 0, bottleneck = 0, condition_size = 0;
    std::string gating = "none";
    ScalarActivation activation, secondary;
    Conv conv, mixin, layer1x1, head1x1;
    bool has_layer1x1 = true, has_head1x1 = false;
    Film conv_pre, conv_post, mixin_pre, mixin_post, act_pre, act_post, l1x1_post, h1x1_post;
    std::vector<float> conv_in, c_out, m_in, m_out, z, a, l_out, h_out;

    // Width that this layer adds into the array's head sum.
    int head_channels() const { return has_head1x1 ? head1x1.out : bottleneck; }
};

// stream and next are swapped after each layer, so stream always holds the current residual input.
struct Array
{
    Conv rechannel, head_rechannel;
    std::vector<Layer> layers;
    int channels = 0, head_in = 0;
    std::vector<float> stream, next, head_sum, head_out;
};
} // namespace

struct ReferenceWaveNet::Impl
{
    int in_channels = 1, out_channels = 1;
    std::vector<Array> arrays;
    // Set from the last weight in the list; this code never reads the config's "head_scale" key.
    float head_scale = 1.0f;
    bool has_post_head = false;
    std::vector<Conv> post_convs;
    ScalarActivation post_activation;
    // Optional embedded model whose output replaces the raw input as the condition for every
    // layer.
    std::unique_ptr<ReferenceWaveNet> condition;
    std::vector<float> condition_out, post_signal;

    Impl(const json& config, const Source& next, bool fast, const json* condition_model)
    {
        if (condition_model != nullptr)
            condition = std::make_unique<ReferenceWaveNet>(*condition_model, fast);
        in_channels = config.value("in_channels", 1);
        for (const json& la : config.at("layers"))
        {
            Array array;
            array.channels = la.at("channels").get<int>();
            const int bottleneck = la.value("bottleneck", array.channels);
            const int input_size = la.at("input_size").get<int>();
            const int condition_size = la.at("condition_size").get<int>();
            const std::vector<int> dilations = la.at("dilations").get<std::vector<int>>();
            const std::size_t count = dilations.size();
            // kernel_sizes, when present, overrides a single kernel_size for all layers.
            std::vector<int> kernels = la.contains("kernel_sizes") ? la.at("kernel_sizes").get<std::vector<int>>()
                                                                   : std::vector<int>(count, la.at("kernel_size").get<int>());
            // A single activation is broadcast to every layer. An array supplies one per layer,
            // and at() throws if it is shorter than dilations.
            std::vector<json> acts(count, la.at("activation"));
            if (la.at("activation").is_array())
                acts = la.at("activation").get<std::vector<json>>();
            std::vector<std::string> gates(count, "none");
            if (la.contains("gating_mode"))
            {
                if (la.at("gating_mode").is_array())
                    gates = la.at("gating_mode").get<std::vector<std::string>>();
                else
                    gates.assign(count, la.at("gating_mode").get<std::string>());
            }
            else if (la.value("gated", false))
                gates.assign(count, "gated");
            // Legacy "gated": true keeps the Sigmoid secondary and ignores any
            // secondary_activation.
            const bool legacy_gated = !la.contains("gating_mode") && la.value("gated", false);
            int head_size = 0, head_kernel = 1;
            bool head_bias = false;
            // The modern form reads out_channels, kernel_size and bias from head. The older form
            // requires head_size and head_bias and keeps a head kernel of 1.
            if (la.contains("head") && !la.at("head").is_null())
            {
                head_size = la.at("head").at("out_channels").get<int>();
                head_kernel = la.at("head").at("kernel_size").get<int>();
                head_bias = la.at("head").at("bias").get<bool>();
            }
            else
            {
                head_size = la.at("head_size").get<int>();
                head_bias = la.at("head_bias").get<bool>();
            }
            // When the objects are absent, layer1x1 defaults to active and head1x1 to inactive.
            const bool l1 = la.contains("layer1x1") ? la.at("layer1x1").at("active").get<bool>() : true;
            const int l1_groups = la.contains("layer1x1") ? la.at("layer1x1").at("groups").get<int>() : 1;
            const bool h1 = la.contains("head1x1") ? la.at("head1x1").at("active").get<bool>() : false;
            const int h1_out = la.contains("head1x1") ? la.at("head1x1").at("out_channels").get<int>() : array.channels;
            const int h1_groups = la.contains("head1x1") ? la.at("head1x1").at("groups").get<int>() : 1;
            const int groups_input = la.value("groups_input", 1);
            const int groups_mixin = la.value("groups_input_mixin", 1);

            // The construction order from here is the file's weight order: the rechannel; then,
            // for each layer, the conv, mixin, layer 1x1, head 1x1 and eight FiLMs; then the array
            // head.
            array.rechannel = Conv(input_size, array.channels, 1, 1, false, 1, next);
            for (std::size_t li = 0; li < count; ++li)
            {
                Layer layer;
                layer.channels = array.channels;
                layer.bottleneck = bottleneck;
                layer.condition_size = condition_size;
                layer.gating = gates.at(li);
                layer.activation = ScalarActivation::read(acts.at(li), fast);
                layer.secondary = ScalarActivation::read(json("Sigmoid"), fast);
                if (la.contains("secondary_activation") && !legacy_gated)
                {
                    const json& s = la.at("secondary_activation");
                    layer.secondary = ScalarActivation::read(s.is_array() ? s.at(li) : s, fast);
                }
                // Gated and blended layers need two rows per bottleneck channel: the first
                // bottleneck rows feed activation and the rest feed secondary.
                const int g = layer.gating == "none" ? 1 : 2;
                const int rows = bottleneck * g;
                layer.has_layer1x1 = l1;
                layer.has_head1x1 = h1;
                layer.conv_pre = Film::read(la, "conv_pre_film", condition_size, array.channels);
                layer.conv_post = Film::read(la, "conv_post_film", condition_size, rows);
                layer.mixin_pre = Film::read(la, "input_mixin_pre_film", condition_size, condition_size);
                layer.mixin_post = Film::read(la, "input_mixin_post_film", condition_size, rows);
                layer.act_pre = Film::read(la, "activation_pre_film", condition_size, rows);
                layer.act_post = Film::read(la, "activation_post_film", condition_size, bottleneck);
                if (l1)
                    layer.l1x1_post = Film::read(la, "layer1x1_post_film", condition_size, array.channels);
                if (h1)
                    layer.h1x1_post = Film::read(la, "head1x1_post_film", condition_size, h1_out);

                layer.conv = Conv(array.channels, rows, kernels.at(li), dilations[li], true, groups_input, next);
                layer.mixin = Conv(condition_size, rows, 1, 1, false, groups_mixin, next);
                if (l1)
                    layer.layer1x1 = Conv(bottleneck, array.channels, 1, 1, true, l1_groups, next);
                if (h1)
                    layer.head1x1 = Conv(bottleneck, h1_out, 1, 1, true, h1_groups, next);
                // FiLM weights follow all four convolutions of the layer, in this fixed order;
                // inactive FiLMs read nothing.
                layer.conv_pre.load(condition_size, film_groups(la, "conv_pre_film"), next);
                layer.conv_post.load(condition_size, film_groups(la, "conv_post_film"), next);
                layer.mixin_pre.load(condition_size, film_groups(la, "input_mixin_pre_film"), next);
                layer.mixin_post.load(condition_size, film_groups(la, "input_mixin_post_film"), next);
                layer.act_pre.load(condition_size, film_groups(la, "activation_pre_film"), next);
                layer.act_post.load(condition_size, film_groups(la, "activation_post_film"), next);
                layer.l1x1_post.load(condition_size, film_groups(la, "layer1x1_post_film"), next);
                layer.h1x1_post.load(condition_size, film_groups(la, "head1x1_post_film"), next);

                const auto size = [](int n) { return static_cast<std::size_t>(n); };
                layer.conv_in.assign(size(array.channels), 0.0f);
                layer.c_out.assign(size(rows), 0.0f);
                layer.m_in.assign(size(condition_size), 0.0f);
                layer.m_out.assign(size(rows), 0.0f);
                layer.z.assign(size(rows), 0.0f);
                layer.a.assign(size(bottleneck), 0.0f);
                layer.l_out.assign(size(array.channels), 0.0f);
                layer.h_out.assign(size(layer.head_channels()), 0.0f);
                array.layers.push_back(std::move(layer));
            }
            // The array head sums either head1x1 outputs or raw bottleneck activations, depending
            // on h1.
            array.head_in = h1 ? h1_out : bottleneck;
            array.head_rechannel = Conv(array.head_in, head_size, head_kernel, 1, head_bias, 1, next);
            array.stream.assign(static_cast<std::size_t>(array.channels), 0.0f);
            array.next.assign(static_cast<std::size_t>(array.channels), 0.0f);
            array.head_sum.assign(static_cast<std::size_t>(array.head_in), 0.0f);
            array.head_out.assign(static_cast<std::size_t>(head_size), 0.0f);
            arrays.push_back(std::move(array));
        }
        if (arrays.empty())
            throw std::runtime_error("reference: no layer arrays");
        // Without a post head, the output width is the last array's head size.
        out_channels = static_cast<int>(arrays.back().head_out.size());
        if (config.contains("head") && !config.at("head").is_null())
        {
            const json& head = config.at("head");
            has_post_head = true;
            post_activation = ScalarActivation::read(head.at("activation"), fast);
            const std::vector<int> kernels = head.at("kernel_sizes").get<std::vector<int>>();
            const int channels = head.at("channels").get<int>();
            const int out = head.at("out_channels").get<int>();
            int in = out_channels;
            for (std::size_t k = 0; k < kernels.size(); ++k)
            {
                // Every post convolution outputs channels except the last, which outputs out.
                // Example: kernel_sizes {3, 3}, channels 4 and out 1 after a 1-wide array head
                // give 1 → 4 → 1.
                const int o = k + 1 == kernels.size() ? out : channels;
                post_convs.emplace_back(in, o, kernels[k], 1, true, 1, next);
                in = o;
            }
            out_channels = out;
        }
        // Read after every other weight, so the head scale is the final entry of the list.
        head_scale = next();
        // Sized to the condition model's output when one exists, otherwise to the raw input; this
        // must equal each layer's condition_size.
        condition_out.assign(static_cast<std::size_t>(condition ? condition->out_channels() : in_channels), 0.0f);
    }

    void step_layer(Layer& L, const float* x, const float* cond, float* out)
    {
        // x is copied so the FiLMs modulate the copy, leaving x intact for the residual added at
        // the end.
        std::copy(x, x + L.channels, L.conv_in.begin());
        L.conv_pre.apply(L.conv_in.data(), cond);
        L.conv.step(L.conv_in.data(), L.c_out.data());
        L.conv_post.apply(L.c_out.data(), cond);
        std::copy(cond, cond + L.condition_size, L.m_in.begin());
        L.mixin_pre.apply(L.m_in.data(), cond);
        L.mixin.step(L.m_in.data(), L.m_out.data());
        L.mixin_post.apply(L.m_out.data(), cond);
        for (std::size_t r = 0; r < L.z.size(); ++r)
            L.z[r] = L.c_out[r] + L.m_out[r];
        L.act_pre.apply(L.z.data(), cond);
        const std::size_t B = static_cast<std::size_t>(L.bottleneck);
        for (std::size_t r = 0; r < B; ++r)
        {
            if (L.gating == "none")
                L.a[r] = L.activation(L.z[r], r);
            else if (L.gating == "gated")
                L.a[r] = L.activation(L.z[r], r) * L.secondary(L.z[B + r], r);
            else
            {
                const float alpha = L.secondary(L.z[B + r], r);
                L.a[r] = alpha * L.activation(L.z[r], r) + (1.0f - alpha) * L.z[r];
            }
        }
        L.act_post.apply(L.a.data(), cond);
        if (L.has_head1x1)
        {
            L.head1x1.step(L.a.data(), L.h_out.data());
            L.h1x1_post.apply(L.h_out.data(), cond);
        }
        else
            std::copy(L.a.begin(), L.a.end(), L.h_out.begin());
        // The residual output starts as x, so without a layer 1x1 the layer passes its input
        // through unchanged.
        for (int c = 0; c < L.channels; ++c)
            out[c] = x[c];
        if (L.has_layer1x1)
        {
            L.layer1x1.step(L.a.data(), L.l_out.data());
            L.l1x1_post.apply(L.l_out.data(), cond);
            for (int c = 0; c < L.channels; ++c)
                out[c] += L.l_out[static_cast<std::size_t>(c)];
        }
    }

    void step(const float* in, float* out)
    {
        // The condition is computed once per frame and shared by every array and layer.
        if (condition)
            condition->step(in, condition_out.data());
        else
            std::copy(in, in + in_channels, condition_out.begin());
        const float* cond = condition_out.data();
        const float* array_input = in;
        for (std::size_t ai = 0; ai < arrays.size(); ++ai)
        {
            Array& A = arrays[ai];
            // The first array's head sum starts at zero. Later arrays start from the previous
            // array's head output, which must have the size of this array's head_in.
            if (ai == 0)
                std::fill(A.head_sum.begin(), A.head_sum.end(), 0.0f);
            else
                std::copy(arrays[ai - 1].head_out.begin(), arrays[ai - 1].head_out.end(), A.head_sum.begin());
            A.rechannel.step(array_input, A.stream.data());
            for (Layer& L : A.layers)
            {
                step_layer(L, A.stream.data(), cond, A.next.data());
                std::swap(A.stream, A.next);
                for (std::size_t h = 0; h < A.head_sum.size(); ++h)
                    A.head_sum[h] += L.h_out[h];
            }
            A.head_rechannel.step(A.head_sum.data(), A.head_out.data());
            // The next array receives this array's final residual stream, so its input_size must
            // equal this array's channels.
            array_input = A.stream.data();
        }
        const std::vector<float>& last = arrays.back().head_out;
        if (!has_post_head)
        {
            for (int c = 0; c < out_channels; ++c)
                out[c] = head_scale * last[static_cast<std::size_t>(c)];
            return;
        }
        // head_scale is applied before any post-head convolution, and the activation runs before
        // each convolution rather than after it.
        post_signal.assign(last.begin(), last.end());
        for (auto& v : post_signal)
            v *= head_scale;
        for (Conv& conv : post_convs)
        {
            for (std::size_t i = 0; i < post_signal.size(); ++i)
                post_signal[i] = post_activation(post_signal[i], i);
            std::vector<float> result(static_cast<std::size_t>(conv.out));
            conv.step(post_signal.data(), result.data());
            post_signal = std::move(result);
        }
        std::copy(post_signal.begin(), post_signal.end(), out);
    }
};

ReferenceWaveNet::ReferenceWaveNet(const json& model, bool fast_tanh)
{
    const std::vector<float> weights = model.at("weights").get<std::vector<float>>();
    std::size_t position = 0;
    // Reads weights in order and throws once the list runs out.
    const Source next = [&]() {
        if (position >= weights.size())
            throw std::runtime_error("reference: weight list too short");
        return weights[position++];
    };
    const json& config = model.at("config");
    // An embedded condition model is built from its own JSON object and weights, not from this
    // list.
    const json* condition = config.contains("condition_dsp") && !config.at("condition_dsp").is_null()
                                ? &config.at("condition_dsp")
                                : nullptr;
    impl = std::make_unique<Impl>(config, next, fast_tanh, condition);
    // Any unread weight also throws, so the list must match the config exactly.
    if (position != weights.size())
        throw std::runtime_error("reference: weight list too long");
}

ReferenceWaveNet::~ReferenceWaveNet() = default;

std::size_t ReferenceWaveNet::count_weights(const json& config)
{
    std::size_t count = 0;
    // Counts each read and returns zeros, so building the network needs no real weights.
    const Source next = [&]() {
        ++count;
        return 0.0f;
    };
    json without_condition = config;
    // condition_dsp is removed because the embedded model brings its own weights and must not be
    // counted here.
    without_condition.erase("condition_dsp");
    Impl impl(without_condition, next, false, nullptr);
    return count;
}

int ReferenceWaveNet::in_channels() const { return impl->in_channels; }
int ReferenceWaveNet::out_channels() const { return impl->out_channels; }

void ReferenceWaveNet::step(const float* in, float* out)
{
    impl->step(in, out);
}

// Channels are planar (input[c][t]); each frame is gathered into a contiguous vector, stepped, and
// scattered back.
void ReferenceWaveNet::process(float** input, float** output, int num_frames)
{
    std::vector<float> in(static_cast<std::size_t>(in_channels()));
    std::vector<float> out(static_cast<std::size_t>(out_channels()));
    for (int t = 0; t < num_frames; ++t)
    {
        for (int c = 0; c < in_channels(); ++c)
            in[static_cast<std::size_t>(c)] = input[c][t];
        step(in.data(), out.data());
        for (int c = 0; c < out_channels(); ++c)
            output[c][t] = out[static_cast<std::size_t>(c)];
    }
}
} // namespace nam::testing
