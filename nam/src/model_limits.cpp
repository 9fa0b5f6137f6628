/*
 * Enforces the limits of model_limits.h on a model file before anything large is built.
 * check_json_nesting scans the raw text before it is parsed. check_configuration picks a check by
 * architecture name; each check reads sizes with clamped, saturating arithmetic, refuses any size
 * above its limit through a Checker, and adds an estimated float count to a per-thread byte total.
 * ModelNestingScope bounds how deeply loads nest and clears that total only at the outermost
 * scope, so the memory limit covers a whole load, its inner models included.
 */
#include "model_limits.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace nam::limits
{
namespace
{
using nlohmann::json;

// Buffer keeps this many receptive fields of input history (Buffer::kHistoryFactor).
constexpr long long kHistoryBlocks = 32;

// Per-thread depth of the ModelNestingScope objects now open; loads on other threads keep their
// own count.
thread_local int model_nesting = 0;
// Bytes that Checker::memory has estimated so far in this thread's current outermost load.
thread_local std::uint64_t load_bytes = 0;

// A number as a 64-bit integer, clamped; false for anything else (the parser reports it).
bool read_number(const json& value, long long& out)
{
    // Unsigned values above the long long range clamp to its maximum instead of wrapping to a
    // negative number.
    if (value.is_number_unsigned())
    {
        const auto v = value.get<std::uint64_t>();
        out = v > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())
                  ? std::numeric_limits<long long>::max()
                  : static_cast<long long>(v);
        return true;
    }
    if (value.is_number_integer())
    {
        out = value.get<long long>();
        return true;
    }
    // Floats truncate toward zero, so 3.9 gives 3 and -2.5 gives -2; the ±9.0e18 bounds lie below
    // 2^63, so the cast never sees a value out of range.
    if (value.is_number_float())
    {
        const double v = value.get<double>();
        if (!std::isfinite(v))
            return false;
        out = v >= 9.0e18 ? std::numeric_limits<long long>::max()
                          : v <= -9.0e18 ? std::numeric_limits<long long>::min() : static_cast<long long>(v);
        return true;
    }
    return false;
}

// False when object is not an object, when key is missing, or when the value is not a finite
// number; out is then left as it was.
bool read_key(const json& object, const char* key, long long& out)
{
    if (!object.is_object())
        return false;
    const auto it = object.find(key);
    return it != object.end() && read_number(*it, out);
}

// Saturating arithmetic on non-negative counts.
long long add(long long a, long long b)
{
    // b must be non-negative; add(max - 1, 5), for example, yields max instead of overflowing.
    return a > std::numeric_limits<long long>::max() - b ? std::numeric_limits<long long>::max() : a + b;
}

// A zero or negative factor gives 0, so a negative size adds nothing to any weight or memory
// estimate; mul(-3, 4) is 0.
long long mul(long long a, long long b)
{
    if (a <= 0 || b <= 0)
        return 0;
    return a > std::numeric_limits<long long>::max() / b ? std::numeric_limits<long long>::max() : a * b;
}

// Holds the limit checks of one architecture; every refusal throws std::runtime_error whose
// message begins with the architecture name.
class Checker
{
public:
    explicit Checker(std::string architecture_) : architecture(std::move(architecture_)) {}

    // Refuses value above limit; phrase names it ("20000 channels", "kernel size 5000").
    void at_most(long long value, long long limit, const std::string& phrase) const
    {
        if (value > limit)
            throw std::runtime_error(architecture + ": " + phrase + " is more than the " + std::to_string(limit) +
                                     " this engine accepts.");
    }

    // Reads an optional size and refuses it above the limit; returns fallback when absent or not a number.
    long long size(const json& object, const char* key, long long limit, long long fallback = 1) const
    {
        long long value = 0;
        if (!read_key(object, key, value))
            return fallback;
        // Only the upper bound is checked here, so a negative value is returned as read; the
        // estimates then count it as 0 through mul.
        at_most(value, limit, phrase(key, value));
        return value;
    }

    long long channels(const json& object, const char* key, long long fallback = 1) const
    {
        return size(object, key, kMaxChannels, fallback);
    }

    long long kernel(const json& value) const
    {
        long long k = 0;
        // A kernel that is not a finite number counts as 1, the same as an absent one.
        if (!read_number(value, k))
            return 1;
        at_most(k, kMaxKernelSize, "kernel size " + std::to_string(k));
        return k;
    }

    void count(std::size_t n, long long limit, const char* what) const
    {
        at_most(static_cast<long long>(n), limit, std::to_string(n) + " " + what);
    }

    void receptive_field(long long samples) const
    {
        at_most(samples, kMaxReceptiveField, "a receptive field of " + std::to_string(samples) + " samples");
    }

    // weights_needed is a lower bound of what the configuration takes from the file.
    void weights(long long weights_needed, std::size_t weight_count, const std::string& too_few_message) const
    {
        at_most(weights_needed, kMaxWeights, "at least " + std::to_string(weights_needed) + " weights");
        // Above kCheapWeights a shortfall is refused here. For example, 100000 weights needed
        // against 90000 in the file throws, while 50000 needed against 10 passes and is left to
        // the model.
        if (weights_needed > kCheapWeights && static_cast<std::uint64_t>(weights_needed) > weight_count)
            throw std::runtime_error(too_few_message);
    }

    void memory(long long floats) const
    {
        // The float count becomes bytes with saturation. Any single estimate above kMaxModelBytes
        // pins the total just past the limit, so it throws however small the earlier total was.
        const std::uint64_t bytes = static_cast<std::uint64_t>(mul(floats, 4));
        // Otherwise the bytes add to the load's running total, so two 1.5 GiB configurations in
        // one load throw on the second, although either one alone fits.
        load_bytes = bytes > kMaxModelBytes ? kMaxModelBytes + 1 : load_bytes + bytes;
        if (load_bytes > kMaxModelBytes)
            throw std::runtime_error(architecture + ": the configuration needs more than the " +
                                     std::to_string(kMaxModelBytes >> 20) + " MiB this engine accepts.");
    }

private:
    static std::string phrase(const std::string& key, long long value)
    {
        // Gives "20000 channels"; any other key comes before its value, as in "num_layers 5000".
        if (key == "channels")
            return std::to_string(value) + " channels";
        return key + " " + std::to_string(value);
    }

    std::string architecture;
};

// Returns a shared null json for a non-object or a missing key. Calls can therefore chain through
// absent levels, as in member(member(a, "slimmable"), "kwargs"), and later is_array or is_object
// tests on the result are simply false.
const json& member(const json& object, const char* key)
{
    static const json none;
    if (!object.is_object())
        return none;
    const auto it = object.find(key);
    return it == object.end() ? none : *it;
}

// Adds up one receptive field, a lower bound of weights and a float estimate across all layer
// arrays; weights and memory are judged once, at the end.
void check_wavenet(const json& config, std::size_t weight_count)
{
    // A slimmable file may wrap the configuration in "model".
    if (!member(config, "layers").is_array() && member(config, "model").is_object())
        return check_wavenet(member(config, "model"), weight_count);
    const Checker check("WaveNet");
    check.channels(config, "in_channels");
    const json& arrays = member(config, "layers");
    // Without a layers array only in_channels is checked.
    if (!arrays.is_array())
        return;
    check.count(arrays.size(), kMaxLayers, "layer arrays");
    long long receptive_field = 0;
    long long weights = 0;
    long long floats = 0;
    for (const json& array : arrays)
    {
        if (!array.is_object())
            continue;
        const long long channels = check.channels(array, "channels");
        // The bottleneck defaults to the array's channels.
        const long long bottleneck = check.channels(array, "bottleneck", channels);
        const long long input_size = check.channels(array, "input_size");
        check.channels(array, "condition_size");
        const long long head_size = check.channels(array, "head_size");
        const json& head = member(array, "head");
        check.channels(head, "out_channels");
        if (head.is_object() && head.contains("kernel_size"))
            check.kernel(head.at("kernel_size"));
        check.channels(member(array, "head1x1"), "out_channels");
        const json& slimmable = member(member(array, "slimmable"), "kwargs");
        const json& allowed = member(slimmable, "allowed_channels");
        if (allowed.is_array())
            for (const json& value : allowed)
            {
                long long c = 0;
                if (read_number(value, c))
                    check.at_most(c, kMaxChannels, std::to_string(c) + " channels");
            }
        long long groups = 1;
        // A missing or non-positive groups_input counts as 1, so the weight division below never
        // divides by zero or changes sign.
        if (!read_key(array, "groups_input", groups) || groups < 1)
            groups = 1;

        const json& dilations = member(array, "dilations");
        // An array without dilations still has its sizes checked above, but adds nothing to the
        // totals.
        if (!dilations.is_array())
            continue;
        check.count(dilations.size(), kMaxLayers, "layers");
        const json& kernel_sizes = member(array, "kernel_sizes");
        // Where kernel_sizes has an entry for layer i, that entry overrides this shared kernel.
        const long long shared_kernel = array.contains("kernel_size") ? check.kernel(array.at("kernel_size")) : 1;
        // The array's input mixing counts input_size x channels weights.
        weights = add(weights, mul(input_size, channels));
        for (std::size_t i = 0; i < dilations.size(); ++i)
        {
            long long dilation = 0;
            // Layers with a non-numeric or non-positive dilation are skipped, as are layers whose
            // kernel is below 1.
            if (!read_number(dilations[i], dilation) || dilation < 1)
                continue;
            // The dilation is checked alone first; the accumulated lookback is then checked, and
            // it runs on across all arrays.
            check.receptive_field(dilation);
            long long kernel = shared_kernel;
            if (kernel_sizes.is_array() && i < kernel_sizes.size())
                kernel = check.kernel(kernel_sizes[i]);
            if (kernel < 1)
                continue;
            // Example: dilation 4 and kernel 3 give a lookback of 8. With channels 16, bottleneck
            // 16 and head_size 8, the layer adds 3·16·16 = 768 weights and 16·(4096 + 16) +
            // 88·4096 = 426240 floats.
            const long long lookback = mul(dilation, kernel - 1);
            receptive_field = add(receptive_field, lookback);
            check.receptive_field(receptive_field);
            weights = add(weights, mul(kernel, mul(channels, bottleneck)) / groups);
            // The layer's input history and its working matrices for one block.
            floats = add(floats, add(mul(channels, add(kEstimateBlockSize, mul(2, lookback))),
                                     mul(add(add(mul(3, channels), mul(2, bottleneck)), head_size),
                                         kEstimateBlockSize)));
        }
    }
    const json& head = member(config, "head");
    if (head.is_object())
    {
        // The top-level head's sizes are only bounded; they add no weights and no memory.
        check.channels(head, "channels");
        check.channels(head, "out_channels");
        const json& kernels = member(head, "kernel_sizes");
        if (kernels.is_array())
        {
            check.count(kernels.size(), kMaxLayers, "head layers");
            for (const json& k : kernels)
                check.kernel(k);
        }
    }
    check.weights(weights, weight_count,
                  "Weight mismatch: provided " + std::to_string(weight_count) +
                      " weights, but the model expects more.");
    // The memory total is the layers' floats plus two floats per counted weight.
    check.memory(add(floats, mul(2, weights)));
}

void check_lstm(const json& config)
{
    const Checker check("LSTM");
    check.channels(config, "in_channels");
    check.channels(config, "out_channels");
    // num_layers defaults to 1 and is bounded by kMaxLayers.
    const long long layers = check.size(config, "num_layers", kMaxLayers, 1);
    const long long input = check.channels(config, "input_size");
    // The estimate below is (layers + 1) x 4 x hidden x (input + hidden) floats; 2 layers of
    // hidden size 16 on input size 1 give 3·4·16·17 = 3264.
    const long long hidden = check.channels(config, "hidden_size");
    // The count itself is checked exactly, in 64 bits, before the cells are built.
    check.memory(mul(add(layers, 1), mul(4, mul(hidden, add(input, hidden)))));
}

// Here the receptive field is the plain sum of the dilations, and block 0 mixes in_channels where
// later blocks mix channels.
void check_convnet(const json& config, std::size_t weight_count)
{
    const Checker check("ConvNet");
    const long long in = check.channels(config, "in_channels");
    check.channels(config, "out_channels");
    const long long channels = check.channels(config, "channels");
    long long groups = 1;
    // A missing or non-positive groups counts as 1.
    if (!read_key(config, "groups", groups) || groups < 1)
        groups = 1;
    const json& dilations = member(config, "dilations");
    if (!dilations.is_array())
        return;
    check.count(dilations.size(), kMaxLayers, "blocks");
    long long receptive_field = 0;
    long long weights = 0;
    long long floats = 0;
    for (std::size_t i = 0; i < dilations.size(); ++i)
    {
        long long dilation = 0;
        if (!read_number(dilations[i], dilation) || dilation < 1)
            continue;
        check.receptive_field(dilation);
        receptive_field = add(receptive_field, dilation);
        check.receptive_field(receptive_field);
        // Each block counts 2 x (in for block 0, channels after it) x channels / groups weights;
        // in 1 and channels 8 give 16 for block 0 and 128 for each later block.
        weights = add(weights, mul(2, mul(i == 0 ? in : channels, channels)) / groups);
        // Each block's floats are channels x (3 x 4096 + 2 x dilation).
        floats = add(floats, mul(channels, add(mul(3, kEstimateBlockSize), mul(2, dilation))));
    }
    check.weights(weights, weight_count, "Didn't touch all the weights when initializing ConvNet");
    check.memory(add(floats, mul(2, weights)));
}

void check_linear(const json& config, std::size_t weight_count)
{
    const Checker check("Linear");
    const long long in = check.channels(config, "in_channels");
    check.channels(config, "out_channels");
    long long taps = 0;
    // A missing receptive_field, or one below 1, returns before any memory check.
    if (!read_key(config, "receptive_field", taps) || taps < 1)
        return;
    check.receptive_field(taps);
    const json& bias = member(config, "bias");
    if (bias.is_boolean())
    {
        // Unlike the other checks this one needs an exact match, and only when bias is a boolean
        // and the count exceeds kCheapWeights. For example, 48000 taps with a bias need 48001,
        // which is below 65536, so nothing is checked.
        const long long needed = taps + (bias.get<bool>() ? 1 : 0);
        if (needed > kCheapWeights && static_cast<std::uint64_t>(needed) != weight_count)
            throw std::runtime_error("Params vector does not match expected size based on architecture parameters");
    }
    // Histories of 32 blocks' worth per input channel, the taps and their transforms.
    check.memory(add(mul(in, mul(kHistoryBlocks, taps)), mul(6, taps)));
}

// Only the number of submodels is bounded here.
void check_container(const json& config)
{
    const Checker check("SlimmableContainer");
    const json& submodels = member(config, "submodels");
    if (submodels.is_array())
        check.count(submodels.size(), kMaxLayers, "submodels");
}
} // namespace

// Counts [ and { outside strings and throws as soon as the depth passes kMaxJsonNesting, before
// the recursive parser sees the text. A closer at depth 0 is ignored, and unbalanced text is not
// reported here.
void check_json_nesting(const std::string& text)
{
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text)
    {
        if (in_string)
        {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"')
            in_string = true;
        else if (c == '[' || c == '{')
        {
            if (++depth > kMaxJsonNesting)
                throw std::runtime_error("Model file nests deeper than " + std::to_string(kMaxJsonNesting) +
                                         " levels.");
        }
        else if ((c == ']' || c == '}') && depth > 0)
            --depth;
    }
}

// Any other architecture name passes unchecked.
void check_configuration(const std::string& architecture, const nlohmann::json& config, std::size_t weight_count)
{
    if (architecture == "WaveNet")
        check_wavenet(config, weight_count);
    else if (architecture == "LSTM")
        check_lstm(config);
    else if (architecture == "ConvNet")
        check_convnet(config, weight_count);
    else if (architecture == "Linear")
        check_linear(config, weight_count);
    else if (architecture == "SlimmableContainer")
        check_container(config);
}

ModelNestingScope::ModelNestingScope()
{
    // The limit is tested before the increment, so a refused scope leaves the count unchanged.
    // With kMaxModelNesting 8, the eighth nested scope opens and the ninth throws.
    if (model_nesting >= kMaxModelNesting)
        throw std::runtime_error("Model nests models more than " + std::to_string(kMaxModelNesting) +
                                 " levels deep.");
    // Only the outermost scope, where the count was 0, clears the byte total, so inner models add
    // to their parent's estimate.
    if (model_nesting++ == 0)
        load_bytes = 0;
}

ModelNestingScope::~ModelNestingScope()
{
    --model_nesting;
}
} // namespace nam::limits
