// Element-wise nonlinearities, applied in place, shared between layers and models.
#pragma once

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace nam::activations
{
// The enumerator values are fixed explicitly. name_table in activations.cpp maps configuration
// names onto them.
enum class ActivationType
{
    Tanh = 0,
    Hardtanh = 1,
    Fasttanh = 2,
    ReLU = 3,
    LeakyReLU = 4,
    PReLU = 5,
    Sigmoid = 6,
    SiLU = 7,
    Hardswish = 8,
    LeakyHardtanh = 9,
    Softsign = 10
};

// An unset optional means the default of that activation. negative_slope serves LeakyReLU and
// PReLU, negative_slopes serves only PReLU, and the four min/max fields serve only LeakyHardtanh.
// Other types ignore them all.
struct ActivationConfig
{
    ActivationType type = ActivationType::Tanh;
    std::optional<float> negative_slope;
    std::optional<std::vector<float>> negative_slopes;
    std::optional<float> min_val;
    std::optional<float> max_val;
    std::optional<float> min_slope;
    std::optional<float> max_slope;

    static ActivationConfig simple(ActivationType type);
    static ActivationConfig from_json(const nlohmann::json& j);
};

float sigmoid(float x);
float swish(float x);
// The rational approximation used when fast tanh is on; vectorised over arrays.
float fast_tanh(float x);
void fast_tanh(float* data, long size);
// data = fast_tanh(data), then sum += data, in one pass.
void fast_tanh_and_add(float* data, float* sum, long size);

using MatrixBlock = Eigen::Block<Eigen::MatrixXf, Eigen::Dynamic, Eigen::Dynamic, true>;
using GeneralBlock = Eigen::Block<Eigen::MatrixXf, Eigen::Dynamic, Eigen::Dynamic, false>;

// Subclasses implement only the pointer-and-count form, and the matrix and block overloads reduce
// to it. Each subclass repeats using Activation::apply because declaring its own apply would
// otherwise hide these overloads.
class Activation
{
public:
    Activation() = default;
    virtual ~Activation() = default;
    // Eigen matrices are column-major by default, so the whole matrix is rows * cols contiguous
    // floats.
    virtual void apply(Eigen::MatrixXf& matrix) { apply(matrix.data(), matrix.rows() * matrix.cols()); }
    // A block of whole columns: its elements are contiguous.
    virtual void apply(MatrixBlock block) { apply(block.data(), block.rows() * block.cols()); }
    // Callers pass only blocks whose elements are contiguous.
    virtual void apply(GeneralBlock block) { apply(block.data(), block.rows() * block.cols()); }
    // Transforms size floats in place. A size of 0 does nothing in every implementation here.
    virtual void apply(float* data, long size) = 0;

    static std::shared_ptr<Activation> get_activation(const std::string name);
    static std::shared_ptr<Activation> get_activation(const ActivationConfig& config);
    static void enable_fast_tanh();
    static void disable_fast_tanh();
    static void enable_lut(std::string function_name, float min_x, float max_x, std::size_t size);
    static void disable_lut(std::string function_name);

    // Reported by fast_tanh_enabled. It is set by enable_fast_tanh and cleared by
    // disable_fast_tanh whether or not the registry entry changes.
    static bool using_fast_tanh;
    // Keyed by configuration name. The built-in entries hold static singletons with no-op
    // deleters, while entries installed by enable_lut own their tables.
    static std::unordered_map<std::string, std::shared_ptr<Activation>> _activations;
    // Holds the entries saved by the enable calls so the disable calls can put them back.
    // _tanh_bak is shared by the fast-tanh and LUT switches.
    static std::shared_ptr<Activation> _tanh_bak;
    static std::shared_ptr<Activation> _sigmoid_bak;
    static std::shared_ptr<Activation> _silu_bak;
};

class ActivationTanh : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, long size) override;
};

class ActivationHardTanh : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, long size) override;
};

class ActivationFastTanh : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, long size) override;
};

class ActivationReLU : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, long size) override;
};

class ActivationLeakyReLU : public Activation
{
public:
    using Activation::apply;
    ActivationLeakyReLU() = default;
    explicit ActivationLeakyReLU(float slope) : negative_slope(slope) {}
    void apply(float* data, long size) override;
    float negative_slope = 0.01f;
};

class ActivationPReLU : public Activation
{
public:
    using Activation::apply;
    ActivationPReLU() = default;
    explicit ActivationPReLU(std::vector<float> slopes) : negative_slopes(std::move(slopes)) {}
    // Row r (a channel) uses slope[r mod L].
    void apply(Eigen::MatrixXf& matrix) override;
    // Element i uses slope[i mod L].
    void apply(float* data, long size) override;
    // Needs at least one slope, because both apply overloads index it modulo its size.
    std::vector<float> negative_slopes{0.01f};
};

class ActivationSigmoid : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, long size) override;
};

class ActivationSwish : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, long size) override;
};

class ActivationHardSwish : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, long size) override;
};

class ActivationLeakyHardTanh : public Activation
{
public:
    using Activation::apply;
    ActivationLeakyHardTanh() = default;
    ActivationLeakyHardTanh(float min_val_, float max_val_, float min_slope_, float max_slope_)
        : min_val(min_val_), max_val(max_val_), min_slope(min_slope_), max_slope(max_slope_)
    {
    }
    void apply(float* data, long size) override;
    float min_val = -1.0f;
    float max_val = 1.0f;
    float min_slope = 0.01f;
    float max_slope = 0.01f;
};

class ActivationSoftsign : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, long size) override;
};

// Linear interpolation in a table of function values over [min_x, max_x].
class FastLUTActivation : public Activation
{
public:
    using Activation::apply;
    // Samples function size times during construction. The function itself is not kept.
    FastLUTActivation(float min_x, float max_x, std::size_t size, std::function<float(float)> function);
    float lookup(float x) const;
    void apply(float* data, long size) override;

    float min_x;
    float max_x;
    // The spacing between table entries. inv_step is its reciprocal, so lookup multiplies instead
    // of dividing.
    float step;
    float inv_step;
    std::size_t size;
    // Entry i holds the function at min_x + i * step, for i from 0 to size - 1.
    std::vector<float> table;
};
} // namespace nam::activations
