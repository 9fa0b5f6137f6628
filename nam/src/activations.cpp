/*
 * Implements the element-wise nonlinearities and a process-wide registry that hands them out by
 * name. Stateless kinds live as static singletons wrapped in non-owning shared pointers, so every
 * layer that asks for "Tanh" or "ReLU" shares one object, while parameterised configurations get
 * fresh objects. Layers take their activation when they are built: enable_fast_tanh and enable_lut
 * swap a registry entry and keep the previous one in a backup slot, so only activations fetched
 * afterwards change, and the disable calls put the saved entry back. The fast tanh works on eight
 * floats at a time with AVX and finishes the tail with the scalar formula.
 */
#include "activations.h"

#include "fast_tanh_avx.h"
#include "nam/fast_math.h"

#include <immintrin.h>

#include <algorithm>
#include <stdexcept>

namespace nam::activations
{
namespace
{
// Wraps a static singleton in a shared pointer whose deleter does nothing, so the registry and
// every layer can hold it like any other activation while the object itself is never deleted.
template <typename T>
std::shared_ptr<Activation> unowned(T& singleton)
{
    return std::shared_ptr<Activation>(&singleton, [](Activation*) {});
}

// These are defined before _activations in this source, so dynamic initialisation constructs them
// before the registry map stores their addresses. The LeakyReLU and PReLU singletons carry the
// 0.01 default slope; get_activation builds separate objects for any other slope.
ActivationTanh _TANH;
ActivationHardTanh _HARD_TANH;
ActivationFastTanh _FAST_TANH;
ActivationReLU _RELU;
ActivationLeakyReLU _LEAKY_RELU(0.01f);
ActivationSigmoid _SIGMOID;
ActivationSwish _SWISH;
ActivationHardSwish _HARD_SWISH;
ActivationLeakyHardTanh _LEAKY_HARD_TANH(-1.0f, 1.0f, 0.01f, 0.01f);
ActivationPReLU _PRELU(std::vector<float>{0.01f});
ActivationSoftsign _SOFTSIGN;

// Built on first use as a function-local static. It accepts both LeakyHardtanh spellings, while
// the _activations registry knows only "LeakyHardtanh". Lookups are case-sensitive.
const std::unordered_map<std::string, ActivationType>& name_table()
{
    static const std::unordered_map<std::string, ActivationType> table{
        {"Tanh", ActivationType::Tanh},
        {"Hardtanh", ActivationType::Hardtanh},
        {"Fasttanh", ActivationType::Fasttanh},
        {"ReLU", ActivationType::ReLU},
        {"LeakyReLU", ActivationType::LeakyReLU},
        {"PReLU", ActivationType::PReLU},
        {"Sigmoid", ActivationType::Sigmoid},
        {"SiLU", ActivationType::SiLU},
        {"Hardswish", ActivationType::Hardswish},
        {"LeakyHardtanh", ActivationType::LeakyHardtanh},
        {"LeakyHardTanh", ActivationType::LeakyHardtanh},
        {"Softsign", ActivationType::Softsign},
    };
    return table;
}

// An unknown name throws here, whereas get_activation by name returns null, so a bad configuration
// fails while it is being loaded.
ActivationType type_from_name(const std::string& name)
{
    const auto& table = name_table();
    const auto it = table.find(name);
    if (it == table.end())
        throw std::runtime_error("Unknown activation type: " + name);
    return it->second;
}

// at() throws std::out_of_range for a name the registry lacks; every caller passes a name that is
// already a key of _activations.
std::shared_ptr<Activation>& registry_entry(const std::string& name)
{
    return Activation::_activations.at(name);
}

// Callers check lut_allowed first, so the final branch stands for "SiLU". The Tanh slot is the
// same _tanh_bak that enable_fast_tanh writes.
std::shared_ptr<Activation>& lut_backup(const std::string& name)
{
    if (name == "Tanh")
        return Activation::_tanh_bak;
    if (name == "Sigmoid")
        return Activation::_sigmoid_bak;
    return Activation::_silu_bak;
}

bool lut_allowed(const std::string& name)
{
    return name == "Tanh" || name == "Sigmoid" || name == "SiLU";
}
} // namespace

bool Activation::using_fast_tanh = false;
std::shared_ptr<Activation> Activation::_tanh_bak;
std::shared_ptr<Activation> Activation::_sigmoid_bak;
std::shared_ptr<Activation> Activation::_silu_bak;
std::unordered_map<std::string, std::shared_ptr<Activation>> Activation::_activations{
    {"Tanh", unowned(_TANH)},
    {"Hardtanh", unowned(_HARD_TANH)},
    {"Fasttanh", unowned(_FAST_TANH)},
    {"ReLU", unowned(_RELU)},
    {"LeakyReLU", unowned(_LEAKY_RELU)},
    {"Sigmoid", unowned(_SIGMOID)},
    {"SiLU", unowned(_SWISH)},
    {"Hardswish", unowned(_HARD_SWISH)},
    {"LeakyHardtanh", unowned(_LEAKY_HARD_TANH)},
    {"PReLU", unowned(_PRELU)},
    {"Softsign", unowned(_SOFTSIGN)},
};

float sigmoid(float x)
{
    return 1.0f / (std::exp(-x) + 1.0f);
}

float swish(float x)
{
    return x * sigmoid(x);
}

// A rational approximation. The numerator is x times an even expression in |x|, and the
// denominator depends on x only through x*x and |x|, so fast_tanh(-x) is exactly -fast_tanh(x).
// Each fma keeps a multiply-add to one rounding.
float fast_tanh(float x)
{
    const float a = std::fabs(x);
    const float s = x * x;
    const float u = std::fma(a, kFastTanhA, kFastTanhA);
    const float v = std::fma(a, kFastTanhC, kFastTanhB);
    const float numerator = std::fma(s, v, u) * x;
    const float w = std::fma(a, x * kFastTanhE, x);
    const float denominator = std::fma(s + kFastTanhD, std::fabs(w), kFastTanhD);
    return numerator / denominator;
}

// Processes eight floats per step through the vector form, using unaligned loads and stores, then
// handles the rest with the scalar formula. For size 19, two vector steps cover 16 elements and
// three go through the scalar path. A size of zero or less does nothing.
void fast_tanh(float* data, long size)
{
    long i = 0;
    for (; i + 8 <= size; i += 8)
        _mm256_storeu_ps(data + i, fast_tanh8(_mm256_loadu_ps(data + i)));
    for (; i < size; ++i)
        data[i] = fast_tanh(data[i]);
}

// Uses the same split as fast_tanh. sum receives each value after it has been activated and
// written back to data, so both arrays need size elements.
void fast_tanh_and_add(float* data, float* sum, long size)
{
    long i = 0;
    for (; i + 8 <= size; i += 8)
    {
        const __m256 value = fast_tanh8(_mm256_loadu_ps(data + i));
        _mm256_storeu_ps(data + i, value);
        _mm256_storeu_ps(sum + i, _mm256_add_ps(_mm256_loadu_ps(sum + i), value));
    }
    for (; i < size; ++i)
    {
        data[i] = fast_tanh(data[i]);
        sum[i] += data[i];
    }
}

ActivationConfig ActivationConfig::simple(ActivationType type)
{
    ActivationConfig config;
    config.type = type;
    return config;
}

// A bare string selects a type with its defaults. An object needs "type" and may carry parameters
// for that type; keys that belong to other types are ignored. Absent LeakyReLU and LeakyHardtanh
// parameters are filled with the same defaults the shared singletons use.
ActivationConfig ActivationConfig::from_json(const nlohmann::json& j)
{
    ActivationConfig config;
    if (j.is_string())
    {
        config.type = type_from_name(j.get<std::string>());
        return config;
    }
    if (!j.is_object())
        throw std::runtime_error("Invalid activation config: expected string or object");
    if (!j.contains("type"))
        throw std::runtime_error("Invalid activation config: object without 'type'");
    config.type = type_from_name(j.at("type").get<std::string>());
    switch (config.type)
    {
    case ActivationType::LeakyReLU:
        config.negative_slope = j.value("negative_slope", 0.01f);
        break;
    case ActivationType::LeakyHardtanh:
        config.min_val = j.value("min_val", -1.0f);
        config.max_val = j.value("max_val", 1.0f);
        config.min_slope = j.value("min_slope", 0.01f);
        config.max_slope = j.value("max_slope", 0.01f);
        break;
    case ActivationType::PReLU:
        // negative_slope wins when both keys are present. With neither key, both optionals stay
        // unset and get_activation falls back to a single 0.01 slope.
        if (j.contains("negative_slope"))
            config.negative_slope = j.at("negative_slope").get<float>();
        else if (j.contains("negative_slopes"))
            config.negative_slopes = j.at("negative_slopes").get<std::vector<float>>();
        break;
    default:
        break;
    }
    return config;
}

// Returns the registry's current entry, so a "Tanh" fetched after enable_fast_tanh or enable_lut
// is the replacement, while objects fetched earlier are unaffected. An unknown name gives null
// rather than an exception.
std::shared_ptr<Activation> Activation::get_activation(const std::string name)
{
    const auto it = _activations.find(name);
    if (it == _activations.end())
        return nullptr;
    return it->second;
}

// Tanh, Sigmoid and SiLU go through the registry, so they follow the fast-tanh and LUT switches.
// LeakyReLU reuses the shared singleton unless it has its own slope. PReLU and LeakyHardtanh
// always get a fresh object, so their parameters belong to one layer.
std::shared_ptr<Activation> Activation::get_activation(const ActivationConfig& config)
{
    switch (config.type)
    {
    case ActivationType::Tanh: return get_activation("Tanh");
    case ActivationType::Hardtanh: return get_activation("Hardtanh");
    case ActivationType::Fasttanh: return get_activation("Fasttanh");
    case ActivationType::ReLU: return get_activation("ReLU");
    case ActivationType::Sigmoid: return get_activation("Sigmoid");
    case ActivationType::SiLU: return get_activation("SiLU");
    case ActivationType::Hardswish: return get_activation("Hardswish");
    case ActivationType::Softsign: return get_activation("Softsign");
    case ActivationType::LeakyReLU:
        if (config.negative_slope)
            return std::make_shared<ActivationLeakyReLU>(*config.negative_slope);
        return get_activation("LeakyReLU");
    case ActivationType::PReLU:
        if (config.negative_slopes)
            return std::make_shared<ActivationPReLU>(*config.negative_slopes);
        if (config.negative_slope)
            return std::make_shared<ActivationPReLU>(std::vector<float>{*config.negative_slope});
        return std::make_shared<ActivationPReLU>(std::vector<float>{0.01f});
    case ActivationType::LeakyHardtanh:
        return std::make_shared<ActivationLeakyHardTanh>(config.min_val.value_or(-1.0f), config.max_val.value_or(1.0f),
                                                         config.min_slope.value_or(0.01f),
                                                         config.max_slope.value_or(0.01f));
    }
    // Reached only for a type value outside the enumerators, such as one cast from an unlisted
    // integer.
    return nullptr;
}

// The pointer comparison means a second enable leaves the backup alone, so the backup keeps the
// original Tanh and disable can restore it. The flag is set either way.
void Activation::enable_fast_tanh()
{
    using_fast_tanh = true;
    if (registry_entry("Tanh") != registry_entry("Fasttanh"))
    {
        _tanh_bak = registry_entry("Tanh");
        registry_entry("Tanh") = registry_entry("Fasttanh");
    }
}

// Restores the entry only when "Tanh" still points at the fast object. If a LUT has replaced it
// meanwhile, the entry is left alone, but the flag still goes false.
void Activation::disable_fast_tanh()
{
    using_fast_tanh = false;
    if (registry_entry("Tanh") == registry_entry("Fasttanh"))
        registry_entry("Tanh") = _tanh_bak;
}

// Each call saves whatever is registered at that moment, so enabling twice and disabling once
// leaves the first table in place. For example, min_x -4, max_x 4 and size 9 sample the function
// at -4, -3, ..., 4.
void Activation::enable_lut(std::string function_name, float min_x, float max_x, std::size_t size)
{
    if (!lut_allowed(function_name))
        throw std::runtime_error("Tried to enable LUT for a function other than Tanh, Sigmoid, or SiLU");
    std::function<float(float)> source;
    if (function_name == "Tanh")
        source = [](float x) { return std::tanh(x); };
    else if (function_name == "Sigmoid")
        source = sigmoid;
    else
        source = swish;
    lut_backup(function_name) = registry_entry(function_name);
    registry_entry(function_name) = std::make_shared<FastLUTActivation>(min_x, max_x, size, source);
}

// Puts back whatever the last enable_lut for this name saved in the backup slot.
void Activation::disable_lut(std::string function_name)
{
    if (!lut_allowed(function_name))
        throw std::runtime_error("Tried to disable LUT for a function other than Tanh, Sigmoid, or SiLU");
    registry_entry(function_name) = lut_backup(function_name);
}

void ActivationTanh::apply(float* data, long size)
{
    for (long i = 0; i < size; ++i)
        data[i] = std::tanh(data[i]);
}

// std::max(-1, NaN) yields -1, so a NaN input comes out as -1.
void ActivationHardTanh::apply(float* data, long size)
{
    for (long i = 0; i < size; ++i)
        data[i] = std::min(1.0f, std::max(-1.0f, data[i]));
}

void ActivationFastTanh::apply(float* data, long size)
{
    fast_tanh(data, size);
}

// The comparison is false for NaN, so NaN becomes 0.
void ActivationReLU::apply(float* data, long size)
{
    for (long i = 0; i < size; ++i)
        data[i] = data[i] > 0.0f ? data[i] : 0.0f;
}

void ActivationLeakyReLU::apply(float* data, long size)
{
    const float slope = negative_slope;
    for (long i = 0; i < size; ++i)
        data[i] = data[i] > 0.0f ? data[i] : data[i] * slope;
}

// Eigen stores column-major, so rows are channels. With three rows and slopes {a, b}, rows 0, 1
// and 2 use a, b and a in every column. Non-positive values, including 0 and NaN, take the
// multiply.
void ActivationPReLU::apply(Eigen::MatrixXf& matrix)
{
    const long slopes = static_cast<long>(negative_slopes.size());
    for (long col = 0; col < matrix.cols(); ++col)
        for (long row = 0; row < matrix.rows(); ++row)
        {
            float& x = matrix(row, col);
            if (!(x > 0.0f))
                x = x * negative_slopes[static_cast<size_t>(row % slopes)];
        }
}

// Indexes by element position. For a column-major matrix whose row count equals the slope count, i
// mod L is the row, which matches the matrix overload. Blocks reach this overload through the base
// class and are indexed the same way.
void ActivationPReLU::apply(float* data, long size)
{
    const long slopes = static_cast<long>(negative_slopes.size());
    for (long i = 0; i < size; ++i)
        if (!(data[i] > 0.0f))
            data[i] = data[i] * negative_slopes[static_cast<size_t>(i % slopes)];
}

// For large negative x, exp(-x) overflows to infinity and the result is 0 rather than NaN.
void ActivationSigmoid::apply(float* data, long size)
{
    for (long i = 0; i < size; ++i)
        data[i] = sigmoid(data[i]);
}

void ActivationSwish::apply(float* data, long size)
{
    for (long i = 0; i < size; ++i)
        data[i] = data[i] * sigmoid(data[i]);
}

// Computes x times clamp(x + 3, 0, 6) / 6. For example, x = 1 gives 4/6, about 0.667; x <= -3
// gives 0; x >= 3 gives about x.
void ActivationHardSwish::apply(float* data, long size)
{
    for (long i = 0; i < size; ++i)
    {
        const float x = data[i];
        data[i] = x * std::min(std::max(x + 3.0f, 0.0f), 6.0f) * 0.16666667f;
    }
}

// The slope is 1 between min_val and max_val and the small slopes apply outside. With the
// defaults, x = 3 gives (3 - 1) * 0.01 + 1 = 1.02. NaN fails both comparisons and passes through
// unchanged.
void ActivationLeakyHardTanh::apply(float* data, long size)
{
    for (long i = 0; i < size; ++i)
    {
        const float x = data[i];
        if (x < min_val)
            data[i] = (x - min_val) * min_slope + min_val;
        else if (x > max_val)
            data[i] = (x - max_val) * max_slope + max_val;
    }
}

// Computes x / (|x| + 1), so 3 gives 0.75, and finite inputs stay inside (-1, 1).
void ActivationSoftsign::apply(float* data, long size)
{
    for (long i = 0; i < size; ++i)
        data[i] = data[i] / (std::fabs(data[i]) + 1.0f);
}

// step spans size - 1 gaps, so the first entry is f(min_x) and the last lands on max_x up to
// rounding; size must be at least 2. inv_step reads step, which works because step is declared
// before inv_step. Reordering those members would break it.
FastLUTActivation::FastLUTActivation(float min_x_, float max_x_, std::size_t size_, std::function<float(float)> function)
    : min_x(min_x_)
    , max_x(max_x_)
    , step((max_x_ - min_x_) / static_cast<float>(size_ - 1))
    , inv_step(1.0f / step)
    , size(size_)
    , table(size_)
{
    for (std::size_t i = 0; i < size; ++i)
        table[i] = function(std::fma(static_cast<float>(i), step, min_x));
}

// Clamps first, so out-of-range input returns an end value, and NaN clamps to min_x. It then
// interpolates between the two neighbouring entries: with min_x -4 and step 1, x = 1.25 gives p =
// 5.25, i = 5 and table[5] + 0.25 * (table[6] - table[5]). x = max_x gives i = size - 1, which
// returns the last entry without reading past the table.
float FastLUTActivation::lookup(float x) const
{
    x = std::min(max_x, std::max(min_x, x));
    const float p = (x - min_x) * inv_step;
    const auto i = static_cast<std::size_t>(p);
    if (i < size - 1)
        return std::fma(p - static_cast<float>(i), table[i + 1] - table[i], table[i]);
    return table[size - 1];
}

void FastLUTActivation::apply(float* data, long count)
{
    for (long i = 0; i < count; ++i)
        data[i] = lookup(data[i]);
}

// These free functions are declared in nam/fast_math.h for callers without Eigen and only forward
// to the static members.
void enable_fast_tanh()
{
    Activation::enable_fast_tanh();
}

void disable_fast_tanh()
{
    Activation::disable_fast_tanh();
}

bool fast_tanh_enabled()
{
    return Activation::using_fast_tanh;
}
} // namespace nam::activations
