// Helpers shared by the engine's tests: building models from JSON, running them
// in blocks, and temporary files.
#pragma once

#include "nam/dsp.h"
#include "nam/fast_math.h"
#include "nam/get_dsp.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace nam::test
{
// Runs a mono-or-wider signal through the model in consecutive blocks of
// `block` frames; returns one array per output channel.
std::vector<std::vector<float>> run_in_blocks(DSP& model, const std::vector<std::vector<float>>& input, int block);
// A deterministic test signal: two sines and a little noise.
std::vector<float> test_signal(long frames, unsigned seed = 1);
// Largest absolute difference, relative to the largest magnitude of `expected` (at least 1).
double max_relative_difference(const std::vector<std::vector<float>>& actual,
                               const std::vector<std::vector<float>>& expected);
// Runs f and returns the what() of the E it throws, or "" when it returns. An
// exception of another type propagates, so the test fails with it.
template <typename E = std::exception, typename F>
std::string error_message(F&& f)
{
    try
    {
        std::forward<F>(f)();
    }
    catch (const E& e)
    {
        return e.what();
    }
    return "";
}
// The exception text of building a model from the given object, or "" when it loads.
std::string load_error(const nlohmann::json& model);

// A fresh directory under the system temporary directory, removed with the object.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::filesystem::path path() const { return dir; }
    std::filesystem::path operator/(const std::string& name) const { return dir / name; }

private:
    std::filesystem::path dir;
};
// Makes "Tanh" the rational approximation (on) or the exact function (off) while alive.
class FastTanhScope
{
public:
    explicit FastTanhScope(bool on) : was(activations::fast_tanh_enabled())
    {
        on ? activations::enable_fast_tanh() : activations::disable_fast_tanh();
    }
    ~FastTanhScope() { was ? activations::enable_fast_tanh() : activations::disable_fast_tanh(); }
    FastTanhScope(const FastTanhScope&) = delete;
    FastTanhScope& operator=(const FastTanhScope&) = delete;

private:
    bool was;
};
} // namespace nam::test
