/*
 * Checks the activation functions and the gating and blending layers built on them. It covers
 * single values from each named formula, the scalar and array forms of the fast tanh, config
 * parsing and its error texts, and per-channel PReLU slopes. It also covers the global switches
 * that make Tanh resolve to Fasttanh, or make Tanh, Sigmoid or SiLU resolve to lookup tables.
 * Handles from Activation::get_activation are compared for equality, which shows whether a switch
 * changed what a config resolves to. Each test that turns a switch on turns it off before ending,
 * because the switch state is shared with later tests.
 */
#include "activations.h"
#include "gating_activations.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace nam::test
{
namespace
{
using namespace nam::activations;
using nlohmann::json;

// Parses a config, which may be a bare name or an object with "type" and parameters, and runs the
// activation in place on a one-element buffer. For example, "ReLU" with -2 gives 0.
float apply_one(const json& config, float x)
{
    auto activation = Activation::get_activation(ActivationConfig::from_json(config));
    float value = x;
    activation->apply(&value, 1);
    return value;
}

struct FormulaCase
{
    json config;
    float x;
    float expected;
};

class ActivationFormula : public ::testing::TestWithParam<FormulaCase>
{
};

TEST_P(ActivationFormula, GivesTheDocumentedValue)
{
    // The 2e-5 tolerance allows for float rounding and for the approximate Fasttanh rows. The
    // dumped config names the failing row.
    EXPECT_NEAR(apply_one(GetParam().config, GetParam().x), GetParam().expected, 2e-5f) << GetParam().config.dump();
}

// Worked rows: LeakyReLU's default slope takes -2 to -0.02. LeakyHardtanh leaks 0.01 past 1, so 2
// gives 1 + 0.01 × (2 - 1) = 1.01; with max_slope 0.5, 3 gives 1 + 0.5 × 2 = 2. Hardswish at 1 is
// 1 × (1 + 3) / 6. Softsign at 3 is 3 / (1 + 3). Fasttanh at 10 lands above 1. The last PReLU row
// expects 0.5 × -2, the scalar negative_slope, for a one-value apply.
INSTANTIATE_TEST_SUITE_P(
    Values, ActivationFormula,
    ::testing::Values(FormulaCase{"Tanh", 0.5f, std::tanh(0.5f)}, FormulaCase{"Hardtanh", 3.0f, 1.0f},
                      FormulaCase{"Hardtanh", -0.25f, -0.25f}, FormulaCase{"ReLU", -2.0f, 0.0f},
                      FormulaCase{"ReLU", 2.0f, 2.0f}, FormulaCase{"LeakyReLU", -2.0f, -0.02f},
                      FormulaCase{{{"type", "LeakyReLU"}}, -1.0f, -0.01f},
                      FormulaCase{{{"type", "LeakyReLU"}, {"negative_slope", 0.2}}, -1.0f, -0.2f},
                      FormulaCase{"Sigmoid", 0.0f, 0.5f}, FormulaCase{"Sigmoid", 2.0f, 1.0f / (std::exp(-2.0f) + 1.0f)},
                      FormulaCase{"SiLU", 1.0f, 1.0f / (std::exp(-1.0f) + 1.0f)},
                      FormulaCase{"Hardswish", -3.0f, 0.0f}, FormulaCase{"Hardswish", 3.0f, 3.0f},
                      FormulaCase{"Hardswish", 1.0f, 4.0f / 6.0f}, FormulaCase{"LeakyHardtanh", 2.0f, 1.01f},
                      FormulaCase{"LeakyHardTanh", -2.0f, -1.01f},
                      FormulaCase{{{"type", "LeakyHardtanh"}, {"min_val", -2.0}, {"max_slope", 0.5}}, 3.0f, 2.0f},
                      FormulaCase{"Softsign", 3.0f, 0.75f}, FormulaCase{"Softsign", -1.0f, -0.5f},
                      FormulaCase{"Fasttanh", 1.0f, 0.76184f}, FormulaCase{"Fasttanh", 10.0f, 1.00033f},
                      FormulaCase{"PReLU", -1.0f, -0.01f},
                      FormulaCase{{{"type", "PReLU"}, {"negative_slope", 0.5}, {"negative_slopes", {0.1, 0.2}}},
                                  -2.0f, -1.0f}));

TEST(Activations, FastTanhIsOddZeroAtZeroAndTendsToItsLimit)
{
    // The fast tanh must be exactly zero at zero, and exactly odd at each sampled point.
    EXPECT_EQ(fast_tanh(0.0f), 0.0f);
    for (float x : {0.1f, 0.7f, 2.5f, 40.0f})
        EXPECT_EQ(fast_tanh(-x), -fast_tanh(x));
    EXPECT_NEAR(fast_tanh(1e6f), 0.821226656f / 0.814642727f, 1e-4f);
    EXPECT_GT(fast_tanh(1e6f), 1.0f);
}

TEST(Activations, VectorFastTanhMatchesTheScalarFormulaExactly)
{
    std::vector<float> values;
    // 4001 inputs from -27.4 to 27.4 in steps of 0.0137, reaching well into the saturated range.
    for (int i = -2000; i <= 2000; ++i)
        values.push_back(static_cast<float>(i) * 0.0137f);
    // The array form overwrites its buffer, so it runs on a copy and the originals stay as scalar
    // inputs.
    std::vector<float> vector = values;
    fast_tanh(vector.data(), static_cast<long>(vector.size()));
    for (size_t i = 0; i < values.size(); ++i)
        ASSERT_EQ(vector[i], fast_tanh(values[i])) << values[i];
}

TEST(Activations, LeakyHardTanhSpellingsGiveTheSameConfig)
{
    // Both capitalisations are accepted and give the same type.
    const auto a = ActivationConfig::from_json("LeakyHardTanh");
    const auto b = ActivationConfig::from_json("LeakyHardtanh");
    EXPECT_EQ(a.type, ActivationType::LeakyHardtanh);
    EXPECT_EQ(b.type, ActivationType::LeakyHardtanh);
}

TEST(Activations, ConfigErrorsHaveTheirMessages)
{
    const auto message = [](const json& j) {
        return error_message<std::runtime_error>([&] { ActivationConfig::from_json(j); });
    };
    EXPECT_EQ(message("Swish"), "Unknown activation type: Swish");
    // Names are case-sensitive, so lowercase "tanh" is unknown.
    EXPECT_EQ(message({{"type", "tanh"}}), "Unknown activation type: tanh");
    EXPECT_EQ(message(3), "Invalid activation config: expected string or object");
    EXPECT_EQ(message(nullptr), "Invalid activation config: expected string or object");
    // An empty object is refused, but only the presence of a message is pinned, not its wording.
    EXPECT_NE(message(json::object()), "");
    // A parameter of the wrong JSON type surfaces as the JSON library's type_error, not as a
    // runtime_error.
    EXPECT_THROW(ActivationConfig::from_json({{"type", "LeakyReLU"}, {"negative_slope", "x"}}), json::type_error);
}

TEST(Activations, FastTanhSwitchReplacesTanhAndIsIdempotent)
{
    const auto config = ActivationConfig::simple(ActivationType::Tanh);
    // Captured before switching, so it can be compared with what Tanh resolves to afterwards.
    const auto exact = Activation::get_activation(config);
    Activation::enable_fast_tanh();
    // Enabling twice must act like enabling once; the double disable below checks the same.
    Activation::enable_fast_tanh();
    // While the switch is on, the Tanh config resolves to the very same object as "Fasttanh".
    EXPECT_EQ(Activation::get_activation(config), Activation::get_activation("Fasttanh"));
    EXPECT_TRUE(Activation::using_fast_tanh);
    Activation::disable_fast_tanh();
    Activation::disable_fast_tanh();
    // Turning the switch off brings back the original object, not a new exact tanh.
    EXPECT_EQ(Activation::get_activation(config), exact);
    EXPECT_NE(exact, Activation::get_activation("Fasttanh"));
    EXPECT_FALSE(Activation::using_fast_tanh);
}

TEST(Activations, LookupTableInterpolatesAndClamps)
{
    const auto f = [](float x) { return x * x * x + 2.0f; };
    // Three points over [-1, 1] put samples at -1, 0 and 1, one unit apart.
    FastLUTActivation lut(-1.0f, 1.0f, 3, f);
    EXPECT_FLOAT_EQ(lut.lookup(-1.0f), f(-1.0f));
    EXPECT_FLOAT_EQ(lut.lookup(0.0f), f(0.0f));
    // 0.5 lies halfway between samples, so it gets their average, 2.5, rather than f(0.5) = 2.125.
    EXPECT_FLOAT_EQ(lut.lookup(0.5f), (f(0.0f) + f(1.0f)) / 2.0f);
    // Inputs outside the range clamp to the end samples: 2 gives f(1) = 3, and -7 gives f(-1) = 1.
    EXPECT_FLOAT_EQ(lut.lookup(2.0f), f(1.0f));
    EXPECT_FLOAT_EQ(lut.lookup(-7.0f), f(-1.0f));
}

TEST(Activations, LookupTablesReplaceOnlyTheirFunctionsAndComeBack)
{
    const auto before = Activation::get_activation("Sigmoid");
    Activation::enable_lut("Sigmoid", -8.0f, 8.0f, 1024);
    const auto table = Activation::get_activation("Sigmoid");
    EXPECT_NE(table, before);
    float x = 0.3f;
    table->apply(&x, 1);
    // 1024 points over [-8, 8] keep the interpolated sigmoid within 1e-4 here.
    EXPECT_NEAR(x, sigmoid(0.3f), 1e-4f);
    Activation::disable_lut("Sigmoid");
    EXPECT_EQ(Activation::get_activation("Sigmoid"), before);
    // Only Tanh, Sigmoid and SiLU can be tabled; any other name throws.
    EXPECT_EQ(error_message<std::runtime_error>([] { Activation::enable_lut("ReLU", -1.0f, 1.0f, 8); }),
              "Tried to enable LUT for a function other than Tanh, Sigmoid, or SiLU");
    EXPECT_EQ(error_message<std::runtime_error>([] { Activation::disable_lut("Softsign"); }),
              "Tried to disable LUT for a function other than Tanh, Sigmoid, or SiLU");
}

TEST(Activations, ModelsKeepTheActivationTheyWereBuiltWith)
{
    // Resolved before the switch is turned on.
    const auto held = Activation::get_activation(ActivationConfig::simple(ActivationType::Tanh));
    Activation::enable_fast_tanh();
    float x = 2.0f;
    held->apply(&x, 1);
    // The switch is turned off before the check, so a failure cannot leave fast tanh on for later
    // tests.
    Activation::disable_fast_tanh();
    // Exact equality shows the held handle kept computing std::tanh after the switch.
    EXPECT_EQ(x, std::tanh(2.0f));
}

TEST(Activations, PReLUGivesEachChannelItsSlope)
{
    // One slope per row, so row r of every column uses slope r.
    ActivationPReLU prelu({0.1f, 0.2f, 0.3f});
    Eigen::MatrixXf m = -Eigen::MatrixXf::Ones(3, 2);
    prelu.apply(m);
    EXPECT_FLOAT_EQ(m(0, 1), -0.1f);
    EXPECT_FLOAT_EQ(m(1, 1), -0.2f);
    EXPECT_FLOAT_EQ(m(2, 0), -0.3f);
    Eigen::MatrixXf block = -Eigen::MatrixXf::Ones(3, 4);
    // Applied through a block view: only the first two columns change, and column 2 stays at -1.
    prelu.apply(block.leftCols(2));
    EXPECT_FLOAT_EQ(block(1, 1), -0.2f);
    EXPECT_FLOAT_EQ(block(0, 2), -1.0f);
}

TEST(GatingActivations, GatedOutputIsActivationTimesGate)
{
    using gating_activations::GatingActivation;
    // Only the scalar negative_slope is given, so negative inputs are halved.
    auto prelu = Activation::get_activation(ActivationConfig::from_json({{"type", "PReLU"}, {"negative_slope", 0.5}}));
    // With 8 channels the input has 16 rows: rows 0 to 7 go through PReLU, and rows 8 to 15 go
    // through sigmoid as the gate.
    GatingActivation gating(prelu, Activation::get_activation("Sigmoid"), 8);
    Eigen::MatrixXf z(16, 3);
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 3; ++c)
            z(r, c) = static_cast<float>(r - 4) * 0.25f + static_cast<float>(c);
    // Kept because z itself is overwritten.
    const Eigen::MatrixXf original = z;
    // The output is the top half of z itself, so this also checks writing over the rows being
    // read.
    gating.apply(z, z.topRows(8));
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 3; ++c)
        {
            const float x = original(r, c);
            // For row 0, column 0: (0.5 × -1) × sigmoid(original(8, 0) = 1).
            const float expected = (x > 0 ? x : 0.5f * x) * sigmoid(original(r + 8, c));
            EXPECT_FLOAT_EQ(z(r, c), expected);
        }
}

TEST(GatingActivations, BothFormsRefuseANonPositiveChannelCount)
{
    using gating_activations::BlendingActivation;
    using gating_activations::GatingActivation;
    const auto relu = Activation::get_activation("ReLU");
    for (int channels : {0, -3})
    {
        // Zero and negative counts both throw invalid_argument with a message naming the class.
        EXPECT_EQ(error_message<std::invalid_argument>([&] { GatingActivation gating(relu, relu, channels); }),
                  "GatingActivation: number of input channels must be positive")
            << channels;
        EXPECT_EQ(error_message<std::invalid_argument>([&] { BlendingActivation blending(relu, relu, channels); }),
                  "BlendingActivation: number of input channels must be positive")
            << channels;
    }
}

TEST(GatingActivations, BlendedOutputMixesActivatedAndRaw)
{
    // With 2 channels, rows 0 and 1 are the signal, and sigmoid of rows 2 and 3 gives each row's
    // blend weight.
    gating_activations::BlendingActivation blending(Activation::get_activation("ReLU"),
                                                    Activation::get_activation("Sigmoid"), 2);
    Eigen::MatrixXf z(4, 1);
    z << -2.0f, 3.0f, 0.0f, 100.0f;
    Eigen::MatrixXf out(2, 1);
    blending.apply(z, out);
    // A raw weight of 0 gives sigmoid 0.5, so the output is 0.5 × ReLU(-2) + 0.5 × -2 = -1.
    EXPECT_FLOAT_EQ(out(0, 0), 0.5f * 0.0f + 0.5f * -2.0f);
    // A raw weight of 100 puts sigmoid at almost 1, and ReLU(3) equals the raw 3 anyway, so the
    // result is 3.
    EXPECT_NEAR(out(1, 0), 3.0f, 1e-6f);
}
} // namespace
} // namespace nam::test
