// Limits that keep a crafted model file from exhausting the machine: how deeply its
// JSON may nest, how deeply models may contain models, and how large the sizes in a
// configuration may be. Everything here is checked before anything large is built.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace nam::limits
{
// JSON nesting of a whole file. A real capture nests 10 to 20 levels; a container
// adds about five per level of models it holds (config, submodels, element, model,
// config), so the deepest file the model nesting limit below allows stays under
// 70. 256 is far above that and far below the depth at which the recursive JSON
// reader threatens even a small thread stack.
constexpr int kMaxJsonNesting = 256;

// Models inside models (containers, condition models). Real files use at most a
// container holding WaveNets that have a condition model: three levels.
constexpr int kMaxModelNesting = 8;

// Bytes of a model file. The largest real captures are a few megabytes of JSON text
// (a million weights at about twenty characters each); 64 MiB is far above that and
// keeps a file that is not a capture (or a device that never ends) from being read
// into memory.
constexpr std::uint64_t kMaxFileBytes = 64ULL << 20;

// Channels, bottlenecks, head sizes, LSTM input and hidden sizes. Real captures use
// at most 64.
constexpr long long kMaxChannels = 1024;
// Convolution kernel sizes. Real captures use at most 16.
constexpr long long kMaxKernelSize = 1024;
// Layers in one layer array, ConvNet blocks, LSTM layers, layer arrays. Real
// captures use a few dozen layers in at most a few arrays.
constexpr long long kMaxLayers = 1024;
// Receptive field in samples of a whole model, and a Linear model's taps. Real
// captures look back a few thousand samples, impulse responses a second or so;
// 2^20 samples are almost 22 s at 48 kHz and 5 s at 192 kHz.
constexpr long long kMaxReceptiveField = 1LL << 20;
// Weights of one model. Real captures have 10^4 to 10^6.
constexpr long long kMaxWeights = 1LL << 26;
// Memory the buffers and matrices of one load may take, estimated from the
// configurations with a generous host block. The estimate of a large real capture
// (two arrays of twenty 32-channel layers) is about 130 MB; 2 GiB is far above it
// and still within what a host can give.
constexpr std::uint64_t kMaxModelBytes = 1ULL << 31;
// The block length the memory estimate assumes.
constexpr long long kEstimateBlockSize = 4096;
// Below this many weights a configuration that asks for more than the file holds is
// left to the model's own (exact) count: building it costs nothing worth avoiding.
constexpr long long kCheapWeights = 1LL << 16;

// Throws unless the text nests at most kMaxJsonNesting levels of [ and {.
void check_json_nesting(const std::string& text);

// Throws if the configuration of the named architecture asks for more than the
// limits above or needs more weights than weight_count; adds its memory estimate
// to the running total of the current load. Type errors are left to the parser.
void check_configuration(const std::string& architecture, const nlohmann::json& config, std::size_t weight_count);

// Held while one model (and the models inside it) is built; refuses nesting deeper
// than kMaxModelNesting. The outermost scope starts a new memory total.
class ModelNestingScope
{
public:
    ModelNestingScope();
    ~ModelNestingScope();
    ModelNestingScope(const ModelNestingScope&) = delete;
    ModelNestingScope& operator=(const ModelNestingScope&) = delete;
};
} // namespace nam::limits
