// The container model: which submodel each size selects, its load errors,
// resetting a submodel before it plays, and switching without a click.
#include "click_measure.h"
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

// Builds one entry of a submodels array: a max_value breakpoint and a tiny model with 24 random
// weights from the given seed, scaled by 0.5. A rate of nullopt leaves the submodel without a
// declared sample rate.
json submodel(double max_value, std::uint32_t seed, std::optional<double> rate = 48000.0)
{
    return {{"max_value", max_value}, {"model", tiny_model(nam::testing::random_weights(24, seed, 0.5f), rate)}};
}

// The rate is declared on the container itself, apart from the rates its submodels declare.
json container(const json& submodels, std::optional<double> rate = 48000.0)
{
    return nam::testing::make_model("SlimmableContainer", {{"submodels", submodels}}, {}, rate);
}

// Throws instead of returning a null reference, so a test fails with a message when get_dsp built
// some other model type.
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

// Each breakpoint is tried just below it and exactly on it, plus both ends and a size far past
// 1.0.
INSTANTIATE_TEST_SUITE_P(Sizes, ContainerSize,
                         ::testing::Values(IndexCase{0.0, 0}, IndexCase{0.29, 0}, IndexCase{0.3, 1},
                                           IndexCase{0.59, 1}, IndexCase{0.6, 2}, IndexCase{1.0, 2},
                                           IndexCase{7.0, 2}));

// Before any size is set the last submodel is active. The breakpoints are every max_value but the
// last, so a container of one submodel reports none.
TEST(ContainerModel, StartsOnTheLastSubmodelAndReportsMaxValuesAsBreakpoints)
{
    auto model = get_dsp(container({submodel(0.3, 1), submodel(0.6, 2), submodel(1.0, 3)}));
    EXPECT_EQ(as_container(*model).GetActiveIndex(), 2u);
    EXPECT_EQ(as_container(*model).GetSlimmableSizeBreakpoints(), (std::vector<double>{0.3, 0.6}));
    auto single = get_dsp(container(json::array({submodel(1.0, 1)})));
    EXPECT_TRUE(as_container(*single).GetSlimmableSizeBreakpoints().empty());
}

// With no size set after Reset, the container plays the last submodel, here `second`, sample for
// sample as that model does when loaded alone.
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

    // The first submodel has never run: it is reset with the stored rate and size,
    // fades in over the crossfade time, then plays alone, exactly as on its own.
    as_container(*model).SetSlimmableSize(0.1);
    auto small = get_dsp(first);
    small->Reset(48000.0, 32);
    const std::vector<std::vector<float>> longer{test_signal(1000, 2)};
    const std::vector<float> switched = run_in_blocks(*model, longer, 32)[0];
    const std::vector<float> alone = run_in_blocks(*small, longer, 32)[0];
    // 480 samples is 10 ms at 48000 Hz. From that sample on, the switched output must equal
    // `small` exactly, which holds only if the container reset the submodel with the same rate and
    // block size used for `small`.
    const long fade = as_container(*model).GetCrossfadeLength();
    ASSERT_EQ(fade, 480);
    EXPECT_EQ(std::vector<float>(switched.begin() + fade, switched.end()),
              std::vector<float>(alone.begin() + fade, alone.end()));
    // The container's prewarm length follows the submodel that is now active.
    EXPECT_EQ(model->GetPrewarmSamples(), small->GetPrewarmSamples());
}

// model_rate is the rate the file declares (nullopt for none), host_rate goes to Reset, and
// samples is the expected fade length.
struct FadeLengthCase
{
    std::optional<double> model_rate;
    double host_rate;
    int samples;
};

class ContainerFadeLength : public ::testing::TestWithParam<FadeLengthCase>
{
};

// Ten milliseconds at the model's own rate, or at the host's when the file has none.
TEST_P(ContainerFadeLength, IsTenMillisecondsAtTheModelsRate)
{
    const FadeLengthCase& c = GetParam();
    // The same rate is declared on the container and on both submodels, since a disagreement is a
    // load error.
    auto model = get_dsp(container({submodel(0.5, 1, c.model_rate), submodel(1.0, 2, c.model_rate)}, c.model_rate));
    EXPECT_EQ(as_container(*model).GetCrossfadeLength(), 0); // not prepared yet: a switch cuts
    model->Reset(c.host_rate, 64);
    // Worked cases: a 44100 Hz model under a 48000 Hz host gives 441; the host rate only counts
    // when the file declares none, as with 88200 giving 882.
    EXPECT_EQ(as_container(*model).GetCrossfadeLength(), c.samples);
}

INSTANTIATE_TEST_SUITE_P(Rates, ContainerFadeLength,
                         ::testing::Values(FadeLengthCase{48000.0, 48000.0, 480}, FadeLengthCase{48000.0, 96000.0, 480},
                                           FadeLengthCase{44100.0, 48000.0, 441}, FadeLengthCase{96000.0, 48000.0, 960},
                                           FadeLengthCase{std::nullopt, 88200.0, 882}));

TEST(ContainerModel, SizesThatChooseTheSameSubmodelResetItOnce)
{
    const json first = tiny_model(nam::testing::random_weights(24, 1, 0.5f));
    // The container and the reference are loaded with the same options, so their outputs can be
    // compared exactly.
    auto model = get_dsp(container({{{"max_value", 0.5}, {"model", first}}, submodel(1.0, 2)}), DspLoadOptions{false});
    model->Reset(48000.0, 32);
    as_container(*model).SetSlimmableSize(0.1);
    const std::vector<std::vector<float>> input{test_signal(64, 1)};
    // Size 0.1 switches to the first submodel after Reset, so this run must match a freshly reset
    // copy of it.
    const auto before = run_in_blocks(*model, input, 32);
    as_container(*model).SetSlimmableSize(0.2); // same submodel: its history is kept
    const auto after = run_in_blocks(*model, input, 32);

    auto reference = get_dsp(first, DspLoadOptions{false});
    reference->Reset(48000.0, 32);
    EXPECT_EQ(before, run_in_blocks(*reference, input, 32));
    // The reference is not reset between its two runs, so its second run carries on from the first
    // 64 samples; `after` matching it shows that setting 0.2 did not reset the submodel.
    EXPECT_EQ(after, run_in_blocks(*reference, input, 32));
}

// name labels the test instance, model is the file to load, and message is the exact text
// load_error must return.
struct ErrorCase
{
    std::string name;
    json model;
    std::string message;
};

// Lets gtest print just the case name instead of the whole JSON document.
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
    // A tiny model turned into two input channels, with its layer input and condition sizes and a
    // fresh weight list matching the changed config, so the rejection comes from the channel rule
    // the message names.
    json two_inputs = tiny_model();
    two_inputs["config"]["in_channels"] = 2;
    two_inputs["config"]["layers"][0]["input_size"] = 2;
    two_inputs["config"]["layers"][0]["condition_size"] = 2;
    two_inputs["weights"] = nam::testing::random_weights(nam::testing::ReferenceWaveNet::count_weights(two_inputs["config"]), 1, 0.1f);
    // EqualMaxValues shows that the order must be strictly ascending, LastBelowOne that the last
    // max_value must reach 1.0, and RateMismatch compares against the container's 48000.
    // SubmodelError shows that a submodel's own load error is passed through unchanged.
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
    // Building the class directly with an empty list has its own check and message, apart from the
    // file-level one.
    EXPECT_EQ(error_message<std::runtime_error>([] { ContainerModel model({}, 48000.0); }),
              "ContainerModel: no submodels provided");
}

TEST(ContainerModel, SubmodelWithoutDeclaredRateIsAccepted)
{
    // An empty string from load_error means the file loaded: a submodel may omit its rate, and a
    // container may omit its rate when its submodels agree at 44100.
    EXPECT_EQ(load_error(container({submodel(0.5, 1, std::nullopt), submodel(1.0, 2)})), "");
    EXPECT_EQ(load_error(container({submodel(0.5, 1, 44100.0), submodel(1.0, 2, 44100.0)}, std::nullopt)), "");
}

TEST(ContainerModel, MissingSubmodelsKeyIsAJsonError)
{
    const json model = nam::testing::make_model("SlimmableContainer", json::object(), {});
    // Only a substring is checked, because the message comes from the JSON library's missing-key
    // error and carries more text.
    EXPECT_NE(load_error(model).find("key 'submodels' not found"), std::string::npos);
}

TEST(ContainerModel, GeneratedTestCaptureLoadsWithOneBreakpoint)
{
    auto model = get_dsp(nam::testing::slimmable_container());
    EXPECT_EQ(as_container(*model).GetSlimmableSizeBreakpoints(), std::vector<double>{0.5});
}

// Two LSTM submodels built from different lstm_model arguments, split at size 0.5.
json lstm_pair()
{
    return container({{{"max_value", 0.5}, {"model", lstm_model(1, 1, 4, 21)}},
                      {{"max_value", 1.0}, {"model", lstm_model(2, 1, 8, 22)}}});
}

// initial_size is set right after Reset, sizes are applied one per block from the switch block on,
// and block is the block length.
struct SwitchCase
{
    std::string name;
    json model;
    double initial_size;
    std::vector<double> sizes; // set one per block, from the switch on
    int block;
};

void PrintTo(const SwitchCase& c, std::ostream* os)
{
    *os << c.name;
}

class ContainerSwitch : public ::testing::TestWithParam<SwitchCase>
{
};

// Plays a sine and switches at a block boundary 0.1 s in; returns the output.
std::vector<float> play(const json& file, double initial_size, const std::vector<double>& sizes, int block,
                        const std::vector<float>& input, long switch_at)
{
    auto model = get_dsp(file);
    model->Reset(48000.0, block);
    as_container(*model).SetSlimmableSize(initial_size);
    std::vector<float> in = input, out(input.size());
    size_t next = 0;
    // For sizes {0.0, 1.0}, the first change lands on the block that starts at switch_at and the
    // second on the block after it.
    for (long start = 0; start < static_cast<long>(in.size()); start += block)
    {
        if (start >= switch_at && next < sizes.size())
            as_container(*model).SetSlimmableSize(sizes[next++]);
        // The last block may be short. With block 37 the input holds 4773 + 4800 = 9573 samples,
        // so the final block is 9573 - 258 * 37 = 27 samples.
        const int n = static_cast<int>(std::min<long>(block, static_cast<long>(in.size()) - start));
        float* ins[] = {in.data() + start};
        float* outs[] = {out.data() + start};
        model->process(ins, outs, n);
    }
    return out;
}

TEST_P(ContainerSwitch, ClicksNoMoreThanTheSteadyOutputSteps)
{
    const SwitchCase& c = GetParam();
    // 4800 is rounded down to a multiple of the block so the switch lands on a block boundary: 64
    // gives 4800, 37 gives 4773 and 1024 gives 4096.
    const long switch_at = 4800 / c.block * c.block;
    const std::vector<float> input = sine(switch_at + 4800, 220.0, 0.5, 48000.0);
    const std::vector<float> output = play(c.model, c.initial_size, c.sizes, c.block, input, switch_at);

    // Reference outputs that never switch, one at the initial size and one at each later size,
    // played over the same input and blocks.
    std::vector<std::vector<float>> steady{play(c.model, c.initial_size, {}, c.block, input, switch_at)};
    for (double size : c.sizes)
        steady.push_back(play(c.model, size, {}, c.block, input, switch_at));
    // Until the switch the container plays exactly as if it never switched.
    EXPECT_TRUE(std::equal(output.begin(), output.begin() + switch_at, steady[0].begin()));
    // The window runs from one block before the switch to 2048 samples after it, and the ratio
    // must stay at or below 3.
    const double ratio = click_ratio(output, steady, switch_at - c.block, switch_at + 2048);
    EXPECT_LE(ratio, 3.0) << "largest step " << largest_step(output, switch_at - c.block, switch_at + 2048);
}

INSTANTIATE_TEST_SUITE_P(
    Switches, ContainerSwitch,
    ::testing::Values(SwitchCase{"WaveNetsDownInBlocksOf64", nam::testing::slimmable_container(), 1.0, {0.0}, 64},
                      SwitchCase{"WaveNetsUpInBlocksOf37", nam::testing::slimmable_container(), 0.0, {1.0}, 37},
                      SwitchCase{"WaveNetsDownWithinOneBlock", nam::testing::slimmable_container(), 1.0, {0.0}, 1024},
                      SwitchCase{"LSTMsDownInBlocksOf64", lstm_pair(), 1.0, {0.0}, 64},
                      SwitchCase{"LSTMsUpInBlocksOf37", lstm_pair(), 0.0, {1.0}, 37},
                      SwitchCase{"LSTMsUpWithinOneBlock", lstm_pair(), 0.0, {1.0}, 1024},
                      // Back to the first submodel one block into the fade: it is reset
                      // again, and the second fades out into it.
                      SwitchCase{"WaveNetsDownAndBackUp", nam::testing::slimmable_container(), 1.0, {0.0, 1.0}, 64},
                      SwitchCase{"LSTMsDownAndBackUp", lstm_pair(), 1.0, {0.0, 1.0}, 32}),
    [](const auto& param_info) { return param_info.param.name; });

// A submodel playing gain * input + bias whose Reset the test can hold open, and
// which notes being processed while its Reset runs.
class GatedSubmodel : public DSP
{
public:
    // One input, one output, 48000 Hz, matching what the container requires of its submodels.
    GatedSubmodel(float gain_, float bias_) : DSP(1, 1, 48000.0), gain(gain_), bias(bias_) {}
    void process(float** input, float** output, int num_frames) override
    {
        // Records any call that arrives while Reset is blocked; the test expects this never to be
        // set.
        if (resetting.load())
            processed_while_resetting = true;
        for (int t = 0; t < num_frames; ++t)
            output[0][t] = gain * input[0][t] + bias;
    }
    void Reset(double sample_rate, int max_buffer_size_) override
    {
        // The flag is raised before waiting on hold, so the test thread can see that the reset has
        // begun and then hold it open as long as it likes.
        resetting = true;
        while (hold.load())
            std::this_thread::yield();
        DSP::Reset(sample_rate, max_buffer_size_);
        resetting = false;
    }
    const float gain, bias;
    // Atomic because the test thread, the thread that switches and the processing path all touch
    // these flags.
    std::atomic<bool> hold{false}, resetting{false}, processed_while_resetting{false};
};

// Switching back to the submodel that is still fading out resets it: the audio
// thread lets go of it for as long as that runs, without a click, then fades into it.
TEST(ContainerModel, LetsGoOfAFadingSubmodelWhileASwitchResetsIt)
{
    auto first = std::make_unique<GatedSubmodel>(0.8f, 0.2f);
    auto second = std::make_unique<GatedSubmodel>(-0.5f, -0.1f);
    // A reference kept before ownership moves into the container, so the test can still drive hold
    // and read the flags.
    GatedSubmodel& a = *first;
    std::vector<nam::container::Submodel> list(2);
    list[0] = {0.5, std::move(first)};
    list[1] = {1.0, std::move(second)};
    ContainerModel model(std::move(list), 48000.0);
    model.Reset(48000.0, 64);
    // Size 0.0 selects the first submodel, whose max_value is 0.5.
    model.SetSlimmableSize(0.0);

    const std::vector<float> input = sine(64 * 40, 220.0, 0.5, 48000.0);
    std::vector<float> in = input, out(input.size());
    long start = 0;
    const auto play = [&](int blocks) {
        for (int b = 0; b < blocks; ++b, start += 64)
        {
            float* ins[] = {in.data() + start};
            float* outs[] = {out.data() + start};
            model.process(ins, outs, 64);
        }
    };
    // Ten blocks are 640 samples, longer than the 480-sample fade, so the first submodel plays
    // alone before the next switch.
    play(10);
    model.SetSlimmableSize(1.0);
    play(1); // the first submodel fades out
    a.hold = true;
    // The switch back runs on its own thread because it blocks inside a's held Reset; the main
    // thread waits until that reset has begun.
    std::thread back([&]() { model.SetSlimmableSize(0.0); });
    while (!a.resetting.load())
        std::this_thread::yield();
    play(3); // it is being reset: only the second plays
    a.hold = false;
    back.join();
    // 10 + 1 + 3 + 26 blocks use all 40 blocks of input, and the fade into the first submodel has
    // ended, so the last sample is its plain output.
    play(26);

    EXPECT_FALSE(a.processed_while_resetting.load());
    EXPECT_FLOAT_EQ(out.back(), 0.8f * input.back() + 0.2f);
    std::vector<float> steady_first(input.size()), steady_second(input.size());
    for (size_t t = 0; t < input.size(); ++t)
    {
        steady_first[t] = 0.8f * input[t] + 0.2f;
        steady_second[t] = -0.5f * input[t] - 0.1f;
    }
    // The two references are each submodel's pure gain-and-bias output, and the click ratio is
    // measured over the whole output from sample 1.
    EXPECT_LE(click_ratio(out, {steady_first, steady_second}, 1, static_cast<long>(out.size())), 3.0);
}

// Run under ThreadSanitizer by CI. Switching away and straight back must never
// reset the submodel the audio thread is in.
TEST(ContainerModel, SizeChangesFromAnotherThreadWhileProcessing)
{
    auto model = get_dsp(container({submodel(0.3, 1), submodel(0.6, 2), submodel(1.0, 3)}));
    model->Reset(48000.0, 64);
    std::atomic<bool> done{false};
    std::atomic<long> blocks{0};
    // Written only by the audio thread and read after join, which orders the two.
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
    // 120 rounds over six sizes end on sizes[5] = 1.0, which is why the last submodel, index 2,
    // must be active at the end.
    for (int round = 0; round < 120; ++round)
        as_container(*model).SetSlimmableSize(sizes[round % 6]);
    const long seen = blocks.load();
    // At least two more blocks must finish after the last size change before processing stops.
    while (blocks.load() < seen + 2)
        std::this_thread::yield();
    done = true;
    audio.join();
    EXPECT_TRUE(finite);
    EXPECT_EQ(as_container(*model).GetActiveIndex(), 2u);
}
} // namespace
} // namespace nam::test
