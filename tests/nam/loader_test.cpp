/*
 * Tests how models are loaded: version support levels and the parsing of version strings, errors
 * for missing, broken or malformed files, metadata and sample rate read from the file, what
 * happens to a caller's dspData, and the parser and version-checker registries. Most tests build a
 * small WaveNet JSON with tiny_model, edit one field and load it through get_dsp or load_error,
 * which yields the error text or an empty string on success. Some tests change process-wide state:
 * one registers an extra version checker, and the prewarm test needs the default to be on when it
 * starts.
 */
#include "test_support.h"
#include "tiny_models.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace nam::test
{
namespace
{
// Counts occurrences of needle anywhere in text, restarting one character past each match, so
// overlapping matches also count; with a needle that ends in a newline each match is one full
// line.
int count_lines(const std::string& text, const std::string& needle)
{
    int count = 0;
    for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1))
        ++count;
    return count;
}

struct VersionCase
{
    std::string version;
    VersionSupportLevel level;
};

class VersionSupport : public ::testing::TestWithParam<VersionCase>
{
};

TEST_P(VersionSupport, GivesTheCoreLevel)
{
    EXPECT_EQ(is_version_supported(GetParam().version), GetParam().level) << GetParam().version;
}

// 0.5.0, 0.6.12 and 0.7.0 are Full, and 0.7.1 and 0.7.3 are Partial; a trailing space or newline,
// a leading letter, only two parts, or any other listed number gives Unsupported.
INSTANTIATE_TEST_SUITE_P(Versions, VersionSupport,
                         ::testing::Values(VersionCase{"0.7.0", Full}, VersionCase{"0.5.0", Full},
                                           VersionCase{"0.6.12", Full}, VersionCase{"0.7.1", Partial},
                                           VersionCase{"0.7.3", Partial}, VersionCase{"0.8.0", Unsupported},
                                           VersionCase{"0.4.9", Unsupported}, VersionCase{"1.0.0", Unsupported},
                                           VersionCase{"0.5", Unsupported}, VersionCase{"a0.6.0", Unsupported},
                                           VersionCase{"0.6.0 ", Unsupported}, VersionCase{"0.6.0\n", Unsupported},
                                           VersionCase{"", Unsupported}, VersionCase{"0.10.0", Unsupported}));

TEST(Loader, UnsupportedVersionsAreRejectedWithTheirName)
{
    for (const std::string version : {"0.8.0", "0.4.9", "1.0.0", "0.5", "v0.6.0"})
    {
        nlohmann::json model = tiny_model();
        model["version"] = version;
        // The message quotes the version exactly as the file gave it, including a leading letter.
        EXPECT_EQ(load_error(model), "Model config is an unsupported version " + version + ".");
    }
}

TEST(Loader, PartiallySupportedVersionWarnsOncePerCheck)
{
    TempDir dir;
    nlohmann::json model = tiny_model();
    model["version"] = "0.7.3";
    nam::testing::write_model(dir / "partial.nam", model);
    // The expected warning ends with a newline, so count_lines counts whole warnings.
    const std::string warning = "Model config is a partially-supported version 0.7.3. Continuing with partial support.\n";

    ::testing::internal::CaptureStderr();
    dspData data;
    auto by_path = get_dsp(dir / "partial.nam", data);
    const std::string path_err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(by_path, nullptr);
    // Loading by path prints the warning twice and loading from dspData prints it once; the exact
    // counts are asserted, so an extra or skipped version check fails this test.
    EXPECT_EQ(count_lines(path_err, warning), 2);

    ::testing::internal::CaptureStderr();
    // A copy is loaded because loading from a dspData empties its weights, as a later test shows.
    dspData copy = data;
    auto by_data = get_dsp(copy);
    EXPECT_EQ(count_lines(::testing::internal::GetCapturedStderr(), warning), 1);
}

TEST(Loader, FullySupportedVersionLoadsSilently)
{
    ::testing::internal::CaptureStderr();
    auto model = get_dsp(tiny_model());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(model, nullptr);
}

struct ParseCase
{
    std::string version;
    std::string message;
    // Selects which exception type the case expects: out_of_range for a component too large to
    // read, invalid_argument otherwise.
    bool out_of_range;
};

class VersionParsing : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(VersionParsing, RejectsBadComponents)
{
    const ParseCase& c = GetParam();
    // The lambda discards the parsed result; only the exception and its message matter.
    const auto parse = [&] { ParseVersion(c.version); };
    if (c.out_of_range)
        EXPECT_EQ(error_message<std::out_of_range>(parse), c.message) << c.version;
    else
        EXPECT_EQ(error_message<std::invalid_argument>(parse), c.message) << c.version;
}

// Non-numeric and two-part strings, an oversized component and a negative component each give
// their own message quoting the whole string.
INSTANTIATE_TEST_SUITE_P(
    Versions, VersionParsing,
    ::testing::Values(ParseCase{"x.1.2", "Invalid version string: x.1.2", false},
                      ParseCase{"1.2", "Invalid version string: 1.2", false},
                      ParseCase{"99999999999.0.0", "Version string out of range: 99999999999.0.0", true},
                      ParseCase{"0.-1.0", "Negative version component: 0.-1.0", false}));

TEST(Loader, ParseVersionReadsThreeNumbers)
{
    // Components of more than one digit are read whole.
    const ParsedVersion v = ParseVersion("12.34.56");
    EXPECT_EQ(v.major, 12);
    EXPECT_EQ(v.minor, 34);
    EXPECT_EQ(v.patch, 56);
}

TEST(Loader, MissingFileIsReported)
{
    TempDir dir;
    // A missing file is a runtime_error whose message ends with a newline.
    EXPECT_EQ(error_message<std::runtime_error>([&] { get_dsp(dir / "absent.nam"); }),
              "Config file doesn't exist!\n");
}

TEST(Loader, BrokenFilesAreErrorsNotCrashes)
{
    TempDir dir;
    {
        // Each unnamed stream closes at the end of its own statement, so every file is complete
        // before it is read, and the stream given no output leaves a zero-byte file.
        std::ofstream(dir / "text.nam") << "{ this is not json";
        std::ofstream(dir / "empty.nam");
        std::ofstream(dir / "array.nam") << "[1, 2, 3]";
    }
    // Unparsable text and an empty file fail in the JSON parser; valid JSON that is not an object,
    // and a directory path, only need to throw some std::exception.
    EXPECT_THROW(get_dsp(dir / "text.nam"), nlohmann::json::parse_error);
    EXPECT_THROW(get_dsp(dir / "empty.nam"), nlohmann::json::parse_error);
    EXPECT_THROW(get_dsp(dir / "array.nam"), std::exception);
    EXPECT_THROW(get_dsp(dir.path()), std::exception);
}

struct FileCase
{
    std::string name;
    // Mutates a fresh copy of the tiny model; an empty message means any non-empty error is
    // accepted.
    std::function<void(nlohmann::json&)> edit;
    std::string message; // empty: any exception
};

// Lets gtest print a case by its name instead of dumping the std::function.
void PrintTo(const FileCase& c, std::ostream* os)
{
    *os << c.name;
}

class MalformedFile : public ::testing::TestWithParam<FileCase>
{
};

TEST_P(MalformedFile, IsRejectedWithItsMessage)
{
    nlohmann::json model = tiny_model();
    GetParam().edit(model);
    const std::string error = load_error(model);
    if (GetParam().message.empty())
        EXPECT_NE(error, "");
    else
        EXPECT_EQ(error, GetParam().message);
}

// The tiny model needs 24 weights: 23 and 0 report what was provided, 25 reports the 24 assigned,
// and the architecture name is matched with its letter case, so "wavenet" has no parser. Cases
// with an empty message only need some error, and the last argument makes each case name the test
// name suffix.
INSTANTIATE_TEST_SUITE_P(
    Files, MalformedFile,
    ::testing::Values(
        FileCase{"MissingWeights", [](nlohmann::json& m) { m.erase("weights"); },
                 "Corrupted model file is missing weights."},
        FileCase{"LowerCaseArchitecture", [](nlohmann::json& m) { m["architecture"] = "wavenet"; },
                 "No config parser registered for architecture: wavenet"},
        FileCase{"OneWeightShort",
                 [](nlohmann::json& m) { m["weights"] = nam::testing::random_weights(23, 1, 0.5f); },
                 "Weight mismatch: provided 23 weights, but the model expects more."},
        FileCase{"OneWeightLong",
                 [](nlohmann::json& m) { m["weights"] = nam::testing::random_weights(25, 1, 0.5f); },
                 "Weight mismatch: assigned 24 weights, but 25 were provided."},
        FileCase{"NoWeightsAtAll", [](nlohmann::json& m) { m["weights"] = nlohmann::json::array(); },
                 "Weight mismatch: provided 0 weights, but the model expects more."},
        FileCase{"UnknownSlimmableMethod",
                 [](nlohmann::json& m) { m["config"]["layers"][0]["slimmable"] = {{"method", "prune_magic"}}; },
                 "SlimmableWavenet: unsupported slimmable method 'prune_magic'"},
        FileCase{"MissingVersion", [](nlohmann::json& m) { m.erase("version"); }, ""},
        FileCase{"MissingArchitecture", [](nlohmann::json& m) { m.erase("architecture"); }, ""},
        FileCase{"MissingConfig", [](nlohmann::json& m) { m.erase("config"); }, ""},
        FileCase{"VersionNotAString", [](nlohmann::json& m) { m["version"] = 7; }, ""},
        FileCase{"WeightsNotNumbers", [](nlohmann::json& m) { m["weights"][3] = "x"; }, ""},
        FileCase{"LoudnessNotANumber", [](nlohmann::json& m) { m["metadata"] = {{"loudness", "loud"}}; }, ""},
        FileCase{"SampleRateNotANumber", [](nlohmann::json& m) { m["sample_rate"] = "48k"; }, ""}),
    [](const ::testing::TestParamInfo<FileCase>& param_info) { return param_info.param.name; });

TEST(Loader, EmptySlimmableMethodIsNotSlimmable)
{
    nlohmann::json model = tiny_model();
    // An empty method string loads without error, while an unknown method name is refused in the
    // malformed file cases.
    model["config"]["layers"][0]["slimmable"] = {{"method", ""}};
    EXPECT_EQ(load_error(model), "");
}

TEST(Loader, ExpectedSampleRateComesFromTheFile)
{
    // The rate is the one in the file, or -1.0 when the file has none.
    EXPECT_EQ(get_dsp(tiny_model(nam::testing::random_weights(24, 3, 0.5f), 44100.0))->GetExpectedSampleRate(),
              44100.0);
    EXPECT_EQ(get_dsp(tiny_model(nam::testing::random_weights(24, 3, 0.5f), std::nullopt))->GetExpectedSampleRate(),
              -1.0);
}

TEST(Loader, MetadataGivesLoudnessAndLevels)
{
    nlohmann::json model = tiny_model();
    // A null level reads as absent, and keys the loader does not use, such as name, are accepted.
    model["metadata"] = {{"loudness", -18.5}, {"input_level_dbu", 12.25}, {"output_level_dbu", nullptr}, {"name", "x"}};
    auto dsp = get_dsp(model);
    ASSERT_TRUE(dsp->HasLoudness());
    EXPECT_EQ(dsp->GetLoudness(), -18.5);
    ASSERT_TRUE(dsp->HasInputLevel());
    EXPECT_EQ(dsp->GetInputLevel(), 12.25);
    EXPECT_FALSE(dsp->HasOutputLevel());
    // Without an output level the getter returns 0.0 rather than throwing, unlike GetLoudness
    // below.
    EXPECT_EQ(dsp->GetOutputLevel(), 0.0);
}

TEST(Loader, NullOrMissingMetadataGivesNoLoudness)
{
    // Metadata that is null, has a null loudness, or is a plain string all load, and each leaves
    // loudness and input level absent.
    for (const nlohmann::json& metadata : {nlohmann::json(nullptr), nlohmann::json({{"loudness", nullptr}}),
                                          nlohmann::json("just a note")})
    {
        nlohmann::json model = tiny_model();
        model["metadata"] = metadata;
        auto dsp = get_dsp(model);
        EXPECT_FALSE(dsp->HasLoudness());
        EXPECT_FALSE(dsp->HasInputLevel());
        // Asking for a missing loudness throws rather than returning a default.
        EXPECT_EQ(error_message<std::runtime_error>([&] { dsp->GetLoudness(); }),
                  "Asked for loudness of a model that doesn't know how loud it is!");
    }
    EXPECT_FALSE(get_dsp(tiny_model())->HasLoudness());
}

TEST(Loader, FileLoadLeavesTheContentsWithTheCaller)
{
    TempDir dir;
    nlohmann::json model = tiny_model();
    model["metadata"] = {{"name", "Tiny"}};
    nam::testing::write_model(dir / "tiny.nam", model);
    dspData data;
    // Loading by path fills the caller's dspData as a side result, and its 24 weights are still
    // there afterwards, unlike after a load from a dspData.
    get_dsp(dir / "tiny.nam", data);
    EXPECT_EQ(data.architecture, "WaveNet");
    EXPECT_EQ(data.version, "0.7.0");
    EXPECT_EQ(data.weights.size(), 24u);
    EXPECT_EQ(data.metadata.at("name"), "Tiny");
    // The tiny model file carries 48000 as its rate.
    EXPECT_EQ(data.expected_sample_rate, 48000.0);
}

TEST(Loader, ReusingExtractedContentsFailsBecauseTheWeightsMovedOut)
{
    dspData data;
    populate_dsp_data(tiny_model(), data);
    EXPECT_NE(get_dsp(data), nullptr);
    // Building from data moves the weights out, so the same data cannot build a second model: the
    // retry fails with the zero-weight mismatch message.
    EXPECT_TRUE(data.weights.empty());
    EXPECT_EQ(error_message<std::runtime_error>([&] { get_dsp(data); }),
              "Weight mismatch: provided 0 weights, but the model expects more.");
}

TEST(Loader, DuplicateRegistrationIsRefused)
{
    // WaveNet already has a parser, as every tiny model load shows, so registering the name again
    // throws runtime_error naming it.
    EXPECT_EQ(error_message<std::runtime_error>(
                  [] { ConfigParserRegistry::instance().registerParser("WaveNet", nullptr); }),
              "Config parser already registered for: WaveNet");
}

TEST(Loader, NullVersionCheckerIsRefused)
{
    EXPECT_EQ(error_message<std::invalid_argument>([] { register_version_support_checker(nullptr); }),
              "version support checker cannot be null");
}

TEST(Loader, RegisteredCheckerCanRaiseTheLevel)
{
    // Declares Full for 0.9.1 only and Unsupported for every other version.
    class Future : public IVersionSupportChecker
    {
    public:
        VersionSupportLevel support(const std::string& version) const override
        {
            return version == "0.9.1" ? Full : Unsupported;
        }
    };
    // Checked first as Unsupported so the change is seen to come from the registration; 0.7.3
    // stays Partial although the new checker answers Unsupported for it, so the added checker
    // raised one level here without lowering another.
    EXPECT_EQ(is_version_supported("0.9.1"), Unsupported);
    register_version_support_checker(std::make_shared<Future>());
    EXPECT_EQ(is_version_supported("0.9.1"), Full);
    EXPECT_EQ(is_version_supported("0.7.3"), Partial);
}

TEST(Loader, PrewarmOptionAppliesToTheModelAndRestoresTheDefault)
{
    // The test needs the default to be on at the start; the ASSERT stops it if an earlier test
    // left the default off.
    ASSERT_TRUE(GetPrewarmOnResetDefault());
    // An explicit option sets only this model's flag and leaves the process default untouched.
    auto off = get_dsp(tiny_model(), DspLoadOptions{false});
    EXPECT_FALSE(off->GetPrewarmOnReset());
    EXPECT_TRUE(GetPrewarmOnResetDefault());
    EXPECT_TRUE(get_dsp(tiny_model())->GetPrewarmOnReset());
    {
        // Inside the scope models follow the off default unless an explicit option turns prewarm
        // back on; leaving the scope restores the default.
        ScopedPrewarmOnResetDefault scope(false);
        EXPECT_FALSE(get_dsp(tiny_model())->GetPrewarmOnReset());
        EXPECT_TRUE(get_dsp(tiny_model(), DspLoadOptions{true})->GetPrewarmOnReset());
        EXPECT_FALSE(GetPrewarmOnResetDefault());
    }
}

TEST(Loader, MetadataIsAppliedByCreateDsp)
{
    ModelMetadata metadata;
    metadata.sample_rate = 96000.0;
    metadata.loudness = -20.0;
    metadata.output_level = 4.5;
    // create_dsp takes the parsed config, a weight list and metadata; the rate and levels come
    // from the metadata, and the unset input level stays absent.
    auto dsp = create_dsp(parse_model_config_json("WaveNet", tiny_config(), 96000.0),
                          nam::testing::random_weights(24, 1, 0.5f), metadata);
    EXPECT_EQ(dsp->GetExpectedSampleRate(), 96000.0);
    EXPECT_EQ(dsp->GetLoudness(), -20.0);
    EXPECT_FALSE(dsp->HasInputLevel());
    EXPECT_EQ(dsp->GetOutputLevel(), 4.5);
}
} // namespace
} // namespace nam::test
