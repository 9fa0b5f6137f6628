// A plain per-sample WaveNet written straight from the file format, independent
// of the engine's classes: scalar loops, one frame at a time. It is the oracle the
// engine is checked against and the baseline its speed is compared with.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace nam::testing
{
class ReferenceWaveNet
{
public:
    // model: an object in file layout ("config", "weights"). fast_tanh selects the
    // rational tanh for "Tanh" layers, as the engine does when its switch is on.
    ReferenceWaveNet(const nlohmann::json& model, bool fast_tanh);
    ~ReferenceWaveNet();

    // Counts the weights a "WaveNet" config needs, head scale included.
    static std::size_t count_weights(const nlohmann::json& config);

    int in_channels() const;
    int out_channels() const;
    // One frame: in has in_channels() values, out receives out_channels() values.
    void step(const float* in, float* out);
    // Processes whole channel arrays one frame at a time.
    void process(float** input, float** output, int num_frames);

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};
} // namespace nam::testing
