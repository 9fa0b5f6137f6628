// Loading .nam files: the file contents, version checks, the registry of
// configuration parsers and the get_dsp entry points. Loading runs off the audio
// thread; every failure is an exception.
#pragma once

#include "nam/dsp.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace nam
{
extern const char* const LATEST_FULLY_SUPPORTED_NAM_FILE_VERSION;
extern const char* const EARLIEST_SUPPORTED_NAM_FILE_VERSION;

struct ParsedVersion
{
    int major;
    int minor;
    int patch;
};

enum VersionSupportLevel : int
{
    Unsupported = 0,
    Partial = 1,
    Full = 2
};

class IVersionSupportChecker
{
public:
    virtual ~IVersionSupportChecker();
    virtual VersionSupportLevel support(const std::string& version) const = 0;
};

// The extracted contents of one model file.
struct dspData
{
    std::string version;
    std::string architecture;
    nlohmann::json config;
    nlohmann::json metadata;
    std::vector<float> weights;
    double expected_sample_rate = -1.0;
};

struct ModelMetadata
{
    std::string version;
    double sample_rate = -1.0;
    std::optional<double> loudness;
    std::optional<double> input_level;
    std::optional<double> output_level;
};

struct DspLoadOptions
{
    // Unset: every model keeps the flag it takes from the thread's default.
    std::optional<bool> prewarm_on_reset;
};

// A parsed, weight-free model description.
class ModelConfig
{
public:
    virtual ~ModelConfig();
    virtual std::unique_ptr<DSP> create(std::vector<float> weights, double sample_rate) = 0;
};

using ConfigParser = std::function<std::unique_ptr<ModelConfig>(const nlohmann::json&, double)>;

// Maps an architecture name to its configuration parser. Filled during static
// initialisation and read-only afterwards.
class ConfigParserRegistry
{
public:
    static ConfigParserRegistry& instance();
    void registerParser(const std::string& name, ConfigParser parser);
    std::unique_ptr<ModelConfig> parse(const std::string& name, const nlohmann::json& config,
                                       double sample_rate) const;
    bool has(const std::string& name) const;

private:
    ConfigParserRegistry();
    std::unordered_map<std::string, ConfigParser> parsers;
};

// Registers one parser at static initialisation; each architecture's source holds one.
class ConfigParserHelper
{
public:
    ConfigParserHelper(const std::string& name, ConfigParser parser);
};

// Every entry point refuses configurations that exceed the engine's size limits and
// models nested too deeply inside one another; those that read a file also refuse a
// file whose JSON nests too deeply, before the JSON reader sees it.
std::unique_ptr<DSP> get_dsp(const std::filesystem::path& config_filename,
                             DspLoadOptions options = {});
std::unique_ptr<DSP> get_dsp(const std::filesystem::path& config_filename, dspData& returnedConfig,
                             DspLoadOptions options = {});
std::unique_ptr<DSP> get_dsp(const nlohmann::json& config, DspLoadOptions options = {});
std::unique_ptr<DSP> get_dsp(const nlohmann::json& config, dspData& returnedConfig,
                             DspLoadOptions options = {});
// Builds from extracted contents; moves the weights out of conf.
std::unique_ptr<DSP> get_dsp(dspData& conf, DspLoadOptions options = {});

void populate_dsp_data(const nlohmann::json& j, dspData& returnedConfig);
std::vector<float> GetWeights(const nlohmann::json& j);
double get_sample_rate_from_nam_file(const nlohmann::json& j);

void verify_config_version(const std::string version);
VersionSupportLevel is_version_supported(const std::string version);
void register_version_support_checker(std::shared_ptr<const IVersionSupportChecker> checker);
ParsedVersion ParseVersion(const std::string& version);

std::unique_ptr<ModelConfig> parse_model_config_json(const std::string& architecture,
                                                     const nlohmann::json& config,
                                                     double sample_rate);
std::unique_ptr<DSP> create_dsp(std::unique_ptr<ModelConfig> config, std::vector<float> weights,
                                const ModelMetadata& metadata);
} // namespace nam
