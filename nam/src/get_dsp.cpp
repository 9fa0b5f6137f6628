/*
 * Turns model JSON into a running DSP. Version strings pass through a locked registry of checkers
 * in which the highest level wins, and architecture names map to parsers in a second registry
 * filled by static registration objects. The path runs from file to text, then JSON, then dspData
 * via populate_dsp_data, and build_from_data checks limits, reads metadata, parses the config and
 * creates the model. A prewarm option, when given, applies while the model is built and is set on
 * the result.
 */
#include "nam/get_dsp.h"

#include "builtin_parsers.h"
#include "model_file.h"
#include "model_limits.h"

#include <algorithm>
#include <iostream>
#include <mutex>
#include <regex>
#include <stdexcept>

namespace nam
{
const char* const LATEST_FULLY_SUPPORTED_NAM_FILE_VERSION = "0.7.0";
const char* const EARLIEST_SUPPORTED_NAM_FILE_VERSION = "0.5.0";

// Refers to every registering source file so that a static link keeps them all
// (external linkage, so the reference survives optimisation).
extern const ConfigParserHelper* const kBuiltinParsers[];
const ConfigParserHelper* const kBuiltinParsers[] = {
    &wavenet::parser_registration, &lstm::parser_registration, &convnet::parser_registration,
    &linear::parser_registration,  &container::parser_registration,
};

namespace
{

// Compares major, then minor, then patch.
bool operator<(const ParsedVersion& a, const ParsedVersion& b)
{
    if (a.major != b.major)
        return a.major < b.major;
    if (a.minor != b.minor)
        return a.minor < b.minor;
    return a.patch < b.patch;
}

class CoreVersionSupportChecker : public IVersionSupportChecker
{
public:
    VersionSupportLevel support(const std::string& version) const override
    {
        // Only three dot-separated digit groups pass, so "0.5" or "0.5.0-beta" is Unsupported.
        static const std::regex pattern(R"(^\d+\.\d+\.\d+$)", std::regex::ECMAScript);
        if (!std::regex_match(version, pattern))
            return Unsupported;
        const ParsedVersion v = ParseVersion(version);
        const ParsedVersion latest = ParseVersion(LATEST_FULLY_SUPPORTED_NAM_FILE_VERSION);
        const ParsedVersion earliest = ParseVersion(EARLIEST_SUPPORTED_NAM_FILE_VERSION);
        // With earliest 0.5.0 and latest 0.7.0: 0.4.9 is Unsupported, 0.8.0 and 1.0.0 are
        // Unsupported, 0.7.3 is Partial, and 0.6.12 is Full.
        if (v < earliest)
            return Unsupported;
        if (v.major > latest.major || (v.major == latest.major && v.minor > latest.minor))
            return Unsupported;
        if (v.major == latest.major && v.minor == latest.minor && v.patch > latest.patch)
            return Partial;
        return Full;
    }
};

struct VersionCheckers
{
    std::mutex mutex;
    // The core checker is always first, and every access to the list holds the mutex.
    std::vector<std::shared_ptr<const IVersionSupportChecker>> checkers{
        std::make_shared<CoreVersionSupportChecker>()};
};

VersionCheckers& version_checkers()
{
    // The registry is built on the first call, so registration from other static initialisers
    // finds it ready.
    static VersionCheckers registry;
    return registry;
}

int parse_version_part(const std::string& part, const std::string& whole)
{
    int value = 0;
    try
    {
        // std::stoi stops at the first non-digit, so "7abc" gives 7, and its exceptions are
        // rethrown naming the whole version string.
        value = std::stoi(part, nullptr, 10);
    }
    catch (const std::out_of_range&)
    {
        throw std::out_of_range("Version string out of range: " + whole);
    }
    catch (const std::invalid_argument&)
    {
        throw std::invalid_argument("Invalid version string: " + whole);
    }
    if (value < 0)
        throw std::invalid_argument("Negative version component: " + whole);
    return value;
}

// Returns nullopt when metadata is not an object or the key is absent or null; a non-numeric value
// throws from get<double>.
std::optional<double> optional_number(const nlohmann::json& metadata, const char* key)
{
    if (!metadata.is_object())
        return std::nullopt;
    const auto it = metadata.find(key);
    if (it == metadata.end() || it->is_null())
        return std::nullopt;
    return it->get<double>();
}
} // namespace

IVersionSupportChecker::~IVersionSupportChecker() = default;
ModelConfig::~ModelConfig() = default;

ParsedVersion ParseVersion(const std::string& version)
{
    // A missing dot leaves minor or patch empty, which parse_version_part rejects; text after a
    // newline in the patch is dropped, so "1.2.3\n" gives patch 3.
    const size_t first = version.find('.');
    const std::string major = version.substr(0, first);
    std::string rest = first == std::string::npos ? std::string() : version.substr(first + 1);
    const size_t second = rest.find('.');
    const std::string minor = rest.substr(0, second);
    std::string patch = second == std::string::npos ? std::string() : rest.substr(second + 1);
    const size_t line_end = patch.find('\n');
    if (line_end != std::string::npos)
        patch = patch.substr(0, line_end);
    ParsedVersion parsed{};
    parsed.major = parse_version_part(major, version);
    parsed.minor = parse_version_part(minor, version);
    parsed.patch = parse_version_part(patch, version);
    return parsed;
}

VersionSupportLevel is_version_supported(const std::string version)
{
    auto& registry = version_checkers();
    std::lock_guard<std::mutex> lock(registry.mutex);
    int level = Unsupported;
    for (const auto& checker : registry.checkers)
        level = std::max(level, static_cast<int>(checker->support(version)));
    return static_cast<VersionSupportLevel>(level);
}

void register_version_support_checker(std::shared_ptr<const IVersionSupportChecker> checker)
{
    // A null checker is rejected here, since support() is later called on every entry without a
    // check, and checkers are never removed.
    if (!checker)
        throw std::invalid_argument("version support checker cannot be null");
    auto& registry = version_checkers();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.checkers.push_back(std::move(checker));
}

void verify_config_version(const std::string version)
{
    const VersionSupportLevel level = is_version_supported(version);
    if (level == Unsupported)
        throw std::runtime_error("Model config is an unsupported version " + version + ".");
    // A Partial version only prints a warning to stderr, and loading continues.
    if (level == Partial)
    {
        std::cerr << "Model config is a partially-supported version " << version
                  << ". Continuing with partial support." << std::endl;
    }
}

ConfigParserRegistry::ConfigParserRegistry() = default;

ConfigParserRegistry& ConfigParserRegistry::instance()
{
    static ConfigParserRegistry registry;
    return registry;
}

void ConfigParserRegistry::registerParser(const std::string& name, ConfigParser parser)
{
    // A second registration of the same name throws, which during static initialisation stops the
    // program.
    if (parsers.count(name) != 0)
        throw std::runtime_error("Config parser already registered for: " + name);
    parsers.emplace(name, std::move(parser));
}

std::unique_ptr<ModelConfig> ConfigParserRegistry::parse(const std::string& name, const nlohmann::json& config,
                                                         double sample_rate) const
{
    const auto it = parsers.find(name);
    if (it == parsers.end())
        throw std::runtime_error("No config parser registered for architecture: " + name);
    return it->second(config, sample_rate);
}

bool ConfigParserRegistry::has(const std::string& name) const
{
    return parsers.count(name) != 0;
}

ConfigParserHelper::ConfigParserHelper(const std::string& name, ConfigParser parser)
{
    ConfigParserRegistry::instance().registerParser(name, std::move(parser));
}

std::unique_ptr<ModelConfig> parse_model_config_json(const std::string& architecture, const nlohmann::json& config,
                                                     double sample_rate)
{
    return ConfigParserRegistry::instance().parse(architecture, config, sample_rate);
}

std::vector<float> GetWeights(const nlohmann::json& j)
{
    if (!j.is_object() || !j.contains("weights"))
        throw std::runtime_error("Corrupted model file is missing weights.");
    return j.at("weights").get<std::vector<float>>();
}

double get_sample_rate_from_nam_file(const nlohmann::json& j)
{
    if (j.is_object() && j.contains("sample_rate"))
        return j.at("sample_rate").get<double>();
    return -1.0;
}

// The required keys and the version are checked, and the weights are read, before any field of
// returnedConfig is written. A missing metadata key gives null JSON and a missing sample_rate
// gives -1.
void populate_dsp_data(const nlohmann::json& j, dspData& returnedConfig)
{
    if (!j.is_object())
        throw std::runtime_error("Model file is not a JSON object.");
    for (const char* key : {"version", "architecture", "config"})
        if (!j.contains(key))
            throw std::runtime_error(std::string("Model file is missing '") + key + "'.");
    const std::string version = j.at("version").get<std::string>();
    verify_config_version(version);
    nlohmann::json config = j.at("config");
    std::vector<float> weights = GetWeights(j);
    returnedConfig.version = version;
    returnedConfig.architecture = j.at("architecture").get<std::string>();
    returnedConfig.config = std::move(config);
    returnedConfig.metadata = j.value("metadata", nlohmann::json());
    returnedConfig.weights = std::move(weights);
    returnedConfig.expected_sample_rate = get_sample_rate_from_nam_file(j);
}

std::unique_ptr<DSP> create_dsp(std::unique_ptr<ModelConfig> config, std::vector<float> weights,
                                const ModelMetadata& metadata)
{
    std::unique_ptr<DSP> model = config->create(std::move(weights), metadata.sample_rate);
    // The parsed config is released once the model exists, before the optional metadata values are
    // applied to it.
    config.reset();
    if (metadata.loudness)
        model->SetLoudness(*metadata.loudness);
    if (metadata.input_level)
        model->SetInputLevel(*metadata.input_level);
    if (metadata.output_level)
        model->SetOutputLevel(*metadata.output_level);
    return model;
}

namespace
{
std::unique_ptr<DSP> build_from_data(dspData& conf)
{
    // Checked again because a caller may build dspData directly, without populate_dsp_data.
    verify_config_version(conf.version);
    // The nesting scope object lives for the whole build, including any nested models that parsing
    // creates.
    const limits::ModelNestingScope nesting;
    limits::check_configuration(conf.architecture, conf.config, conf.weights.size());
    ModelMetadata metadata;
    metadata.version = conf.version;
    metadata.sample_rate = conf.expected_sample_rate;
    if (!conf.metadata.is_null())
    {
        metadata.loudness = optional_number(conf.metadata, "loudness");
        metadata.input_level = optional_number(conf.metadata, "input_level_dbu");
        metadata.output_level = optional_number(conf.metadata, "output_level_dbu");
    }
    std::unique_ptr<ModelConfig> config =
        ConfigParserRegistry::instance().parse(conf.architecture, conf.config, conf.expected_sample_rate);
    std::vector<float> weights = std::move(conf.weights);
    // A moved-from vector is left in an unspecified state, so it is cleared to leave the caller's
    // dspData with empty weights.
    conf.weights.clear();
    return create_dsp(std::move(config), std::move(weights), metadata);
}
} // namespace

std::unique_ptr<DSP> get_dsp(dspData& conf, DspLoadOptions options)
{
    // Without the option, the model keeps the prewarm flag it took from the thread default.
    if (!options.prewarm_on_reset.has_value())
        return build_from_data(conf);
    const bool prewarm = *options.prewarm_on_reset;
    std::unique_ptr<DSP> model;
    {
        // Every DSP constructed during the build, nested ones included, takes this value as its
        // default; the previous default is back before the flag is set on the returned model.
        ScopedPrewarmOnResetDefault scope(prewarm);
        model = build_from_data(conf);
    }
    model->SetPrewarmOnReset(prewarm);
    return model;
}

std::unique_ptr<DSP> get_dsp(const nlohmann::json& config, dspData& returnedConfig, DspLoadOptions options)
{
    populate_dsp_data(config, returnedConfig);
    // Building from a copy keeps the weights in returnedConfig, since build_from_data moves them
    // out.
    dspData copy = returnedConfig;
    return get_dsp(copy, options);
}

std::unique_ptr<DSP> get_dsp(const nlohmann::json& config, DspLoadOptions options)
{
    dspData data;
    return get_dsp(config, data, options);
}

std::unique_ptr<DSP> get_dsp(const std::filesystem::path& config_filename, dspData& returnedConfig,
                             DspLoadOptions options)
{
    // The file is read whole into memory before any parsing.
    const std::string text = read_model_file(config_filename);
    // The JSON reader recurses once per level: refuse deep files before it sees them.
    limits::check_json_nesting(text);
    const nlohmann::json j = nlohmann::json::parse(text);
    return get_dsp(j, returnedConfig, options);
}

std::unique_ptr<DSP> get_dsp(const std::filesystem::path& config_filename, DspLoadOptions options)
{
    dspData data;
    return get_dsp(config_filename, data, options);
}
} // namespace nam
