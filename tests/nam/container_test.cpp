// The container model: which submodel each size selects, its load errors, and
// resetting a submodel before it plays.
#include "container/container.h"
#include "model_generator.h"
#include "reference_wavenet.h"
#include "test_support.h"
#include "tiny_models.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace nam::test
{
namespace
{
using nlohmann::json;
using nam::container::ContainerModel;

json submodel(double max_value, std::uint32_t seed, std::optional<double> rate = 48000.0)
{
    return {{"max_value", max_value}, {"model", tiny_model(nam::testing::random_weights(24, seed, 0.5f), rate)}};
}

json container(const json& submodels, std::optional<double> rate = 48000.0)
{
    return nam::testing::make_model("SlimmableContainer", {{"submodels", submodels}}, {}, rate);
}

ContainerModel& as_container(DSP& model)
{
    auto* result = dynamic_cast<ContainerModel*>(&model);
    if (result == nullptr)
        throw std::runtime_error("not a container");
    return *result;
}

struct IndexCase
{
    double size;
    size_t index;
};

class ContainerSize : public ::testing::TestWithParam<IndexCase>
{
};

TEST_P(ContainerSize, SelectsTheFirstSubmodelWhoseMaxValueExceedsTheSize)
{
    auto model = get_dsp(container({submodel(0.3, 1), submodel(0.6, 2), submodel(1.0, 3)}));
    model->Reset(48000.0, 32);
    as_container(*model).SetSlimmableSize(GetParam().size);
    EXPECT_EQ(as_container(*model).GetActiveIndex(), GetParam().index);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ContainerSize,
                         ::testing::Values(IndexCase{0.0, 0}, IndexCase{0.29, 0}, IndexCase{0.3, 1},
                                           IndexCase{0.59, 1}, IndexCase{0.6, 2}, IndexCase{1.0, 2},
                                           IndexCase{7.0, 2}));

TEST(ContainerModel, StartsOnTheLastSubmodelAndReportsMaxValuesAsBreakpoints)
{
    auto model = get_dsp(container({submodel(0.3, 1), submodel(0.6, 2), submodel(1.0, 3)}));
    EXPECT_EQ(as_container(*model).GetActiveIndex(), 2u);
    EXPECT_EQ(as_container(*model).GetSlimmableSizeBreakpoints(), (std::vector<double>{0.3, 0.6}));
    auto single = get_dsp(container(json::array({submodel(1.0, 1)})));
    EXPECT_TRUE(as_container(*single).GetSlimmableSizeBreakpoints().empty());
}

TEST(ContainerModel, PlaysTheChosenSubmodelFromAFreshReset)
{
    const json first = tiny_model(nam::testing::random_weights(24, 1, 0.5f));
    const json second = tiny_model(nam::testing::random_weights(24, 2, 0.5f));
    auto model = get_dsp(container({{{"max_value", 0.5}, {"model", first}}, {{"max_value", 1.0}, {"model", second}}}));
    model->Reset(48000.0, 32);
    const std::vector<std::vector<float>> input{test_signal(300, 1)};
    auto full = get_dsp(second);
    full->Reset(48000.0, 32);
    EXPECT_EQ(run_in_blocks(*model, input, 32), run_in_blocks(*full, input, 32));

    // The first submodel has never run: it is reset with the stored rate and size, then plays.
    as_container(*model).SetSlimmableSize(0.1);
    auto small = get_dsp(first);
    small->Reset(48000.0, 32);
    EXPECT_EQ(run_in_blocks(*model, input, 32), run_in_blocks(*small, input, 32));
    EXPECT_EQ(model->GetPrewarmSamples(), small->GetPrewarmSamples());
}

TEST(ContainerModel, SizesThatChooseTheSameSubmodelResetItOnce)
{
    const json first = tiny_model(nam::testing::random_weights(24, 1, 0.5f));
    auto model = get_dsp(container({{{"max_value", 0.5}, {"model", first}}, submodel(1.0, 2)}), DspLoadOptions{false});
    model->Reset(48000.0, 32);
    as_container(*model).SetSlimmableSize(0.1);
    const std::vector<std::vector<float>> input{test_signal(64, 1)};
    const auto before = run_in_blocks(*model, input, 32);
    as_container(*model).SetSlimmableSize(0.2); // same submodel: its history is kept
    const auto after = run_in_blocks(*model, input, 32);

    auto reference = get_dsp(first, DspLoadOptions{false});
    reference->Reset(48000.0, 32);
    EXPECT_EQ(before, run_in_blocks(*reference, input, 32));
    EXPECT_EQ(after, run_in_blocks(*reference, input, 32));
}

struct ErrorCase
{
    std::string name;
    json model;
    std::string message;
};

void PrintTo(const ErrorCase& c, std::ostream* os)
{
    *os << c.name;
}

class ContainerLoadError : public ::testing::TestWithParam<ErrorCase>
{
};

TEST_P(ContainerLoadError, IsRejectedWithItsMessage)
{
    EXPECT_EQ(load_error(GetParam().model), GetParam().message);
}

std::vector<ErrorCase> container_error_cases()
{
    json two_inputs = tiny_model();
    two_inputs["config"]["in_channels"] = 2;
    two_inputs["config"]["layers"][0]["input_size"] = 2;
    two_inputs["config"]["layers"][0]["condition_size"] = 2;
    two_inputs["weights"] = nam::testing::random_weights(nam::testing::ReferenceWaveNet::count_weights(two_inputs["config"]), 1, 0.1f);
    return {
        {"EmptyList", container(json::array()), "SlimmableContainer: 'submodels' must be a non-empty array"},
        {"NotAList", container(json::object()), "SlimmableContainer: 'submodels' must be a non-empty array"},
        {"EqualMaxValues", container({submodel(0.5, 1), submodel(0.5, 2), submodel(1.0, 3)}),
         "ContainerModel: submodels must be sorted by ascending max_value"},
        {"LastBelowOne", container({submodel(0.2, 1), submodel(0.9, 2)}),
         "ContainerModel: last submodel max_value must be >= 1.0"},
        {"RateMismatch", container({submodel(0.5, 1, 44100.0), submodel(1.0, 2)}),
         "ContainerModel: submodel sample rate mismatch (expected 48000, got 44100)"},
        {"SubmodelError", container(json::array({{{"max_value", 1.0}, {"model", tiny_model({1.0f})}}})),
         "Weight mismatch: provided 1 weights, but the model expects more."},
        {"TwoChannelSubmodel", container(json::array({{{"max_value", 1.0}, {"model", two_inputs}}})),
         "ContainerModel: every submodel must have one input and one output channel"},
    };
}

INSTANTIATE_TEST_SUITE_P(Files, ContainerLoadError, ::testing::ValuesIn(container_error_cases()),
                         [](const auto& param_info) { return param_info.param.name; });

TEST(ContainerModel, ConstructorRefusesAnEmptyList)
{
    EXPECT_EQ(error_message<std::runtime_error>([] { ContainerModel model({}, 48000.0); }),
              "ContainerModel: no submodels provided");
}

TEST(ContainerModel, SubmodelWithoutDeclaredRateIsAccepted)
{
    EXPECT_EQ(load_error(container({submodel(0.5, 1, std::nullopt), submodel(1.0, 2)})), "");
    EXPECT_EQ(load_error(container({submodel(0.5, 1, 44100.0), submodel(1.0, 2, 44100.0)}, std::nullopt)), "");
}

TEST(ContainerModel, MissingSubmodelsKeyIsAJsonError)
{
    const json model = nam::testing::make_model("SlimmableContainer", json::object(), {});
    EXPECT_NE(load_error(model).find("key 'submodels' not found"), std::string::npos);
}

TEST(ContainerModel, GeneratedTestCaptureLoadsWithOneBreakpoint)
{
    auto model = get_dsp(nam::testing::slimmable_container());
    EXPECT_EQ(as_container(*model).GetSlimmableSizeBreakpoints(), std::vector<double>{0.5});
}

// Run under ThreadSanitizer by CI. Switching away and straight back must never
// reset the submodel the audio thread is in.
TEST(ContainerModel, SizeChangesFromAnotherThreadWhileProcessing)
{
    auto model = get_dsp(container({submodel(0.3, 1), submodel(0.6, 2), submodel(1.0, 3)}));
    model->Reset(48000.0, 64);
    std::atomic<bool> done{false};
    std::atomic<long> blocks{0};
    bool finite = true;
    std::thread audio([&]() {
        std::vector<float> in = test_signal(64, 4), out(64);
        float* ins[] = {in.data()};
        float* outs[] = {out.data()};
        while (!done.load())
        {
            model->process(ins, outs, 64);
            for (float v : out)
                finite = finite && std::isfinite(v);
            blocks.fetch_add(1);
        }
    });
    // No hand-shake with the audio thread: switches land in the middle of blocks.
    const double sizes[] = {0.0, 0.5, 0.0, 1.0, 0.4, 1.0};
    for (int round = 0; round < 120; ++round)
        as_container(*model).SetSlimmableSize(sizes[round % 6]);
    const long seen = blocks.load();
    while (blocks.load() < seen + 2)
        std::this_thread::yield();
    done = true;
    audio.join();
    EXPECT_TRUE(finite);
    EXPECT_EQ(as_container(*model).GetActiveIndex(), 2u);
}
} // namespace
} // namespace nam::test
