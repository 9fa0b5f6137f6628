// Crafted files that ask for absurd nesting or sizes are refused with a message that
// names the problem, before the JSON reader or the model allocates anything large.
#include "model_limits.h"
#include "test_support.h"
#include "tiny_models.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace
{
using namespace nam;
using namespace nam::test;
using nlohmann::json;
namespace lim = nam::limits;

// Exact texts the loader reports. The first is for raw file text whose brackets or braces nest
// past 256 levels. The second is for models that wrap models past the model nesting limit.
const std::string kDeepFile = "Model file nests deeper than 256 levels.";
const std::string kDeepModels = "Model nests models more than 8 levels deep.";

std::string repeat(const std::string& s, long n)
{
    std::string out;
    // Reserving the whole length first matters because callers ask for up to 400000 copies.
    out.reserve(s.size() * static_cast<std::size_t>(n));
    for (long i = 0; i < n; ++i)
        out += s;
    return out;
}

// The tiny model's text with `raw` put where the string "@@" stood under `where`.
std::string model_text_with(const std::string& where, const std::string& raw)
{
    // Any where other than "metadata" puts the placeholder in the config instead.
    json model = tiny_model();
    if (where == "metadata")
        model["metadata"] = {{"notes", "@@"}};
    else
        model["config"]["notes"] = "@@";
    std::string text = model.dump();
    // The placeholder is found together with its quotes, 4 characters, and replaced by raw. This
    // lets the tests inject text that is malformed or far deeper than a json value could be built
    // from or dumped.
    text.replace(text.find("\"@@\""), 4, raw);
    return text;
}

std::string file_load_error(const std::string& text)
{
    TempDir dir;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before get_dsp reads it. Binary mode keeps the text byte for byte.
    std::ofstream(dir / "m.nam", std::ios::binary) << text;
    return error_message([&] { get_dsp(dir / "m.nam"); });
}

TEST(ModelFileNesting, IsCheckedBeforeTheFileIsRead)
{
    // The tiny model's object is one level; its config and metadata another.
    struct Case
    {
        const char* name;
        std::string text;
        std::string message;
    };
    // The root object is level 1 and metadata is level 2, so 254 brackets reach 256, the limit,
    // and 255 reach 257. In the config, root, config and 255 objects make 257. The 400 KB cases
    // never close, yet they expect the nesting message rather than a parse error, so the count is
    // taken before the reader runs.
    const Case cases[] = {
        {"metadata at the limit", model_text_with("metadata", repeat("[", 254) + repeat("]", 254)), ""},
        {"metadata one past", model_text_with("metadata", repeat("[", 255) + repeat("]", 255)), kDeepFile},
        {"config one past", model_text_with("config", repeat("{\"a\":", 255) + "1" + repeat("}", 255)), kDeepFile},
        {"400 KB of open brackets", model_text_with("metadata", repeat("[", 400000)), kDeepFile},
        {"400 KB of objects in the config", model_text_with("config", repeat("{\"a\":", 80000)), kDeepFile},
        {"brackets inside a string", model_text_with("metadata", "\"" + repeat("[{", 200000) + "\""), ""},
        {"escaped quotes keep the string open",
         model_text_with("metadata", "\"\\\"" + repeat("[", 400000) + "\\\\\""), ""},
        {"closers do not go below zero", "]]]]}}}}" + model_text_with("metadata", repeat("[", 255)), kDeepFile},
    };
    // Brackets inside a JSON string are not counted. In the escaped case the raw text opens with a
    // quote and an escaped quote, and ends with an escaped backslash and a quote. So all 400000
    // brackets stay in one string. In the last case, eight stray closers come first. If they took
    // the count below zero, 257 would drop to 249, inside the limit.
    for (const Case& c : cases)
    {
        const std::string error = file_load_error(c.text);
        if (c.message.empty())
            EXPECT_EQ(error, "") << c.name;
        else
            EXPECT_EQ(error, c.message) << c.name;
    }
}

TEST(ModelFileNesting, BrokenButShallowFilesStillReachTheReader)
{
    // Each text is malformed but shallow, so the depth check lets it pass and the reader's
    // json::parse_error is what escapes. For example, "[[[" is unclosed but only three levels
    // deep.
    for (const char* text : {"", "{ this is not json", "[[[", "\"unterminated"})
        EXPECT_THROW(
            {
                TempDir dir;
                std::ofstream(dir / "m.nam") << text;
                get_dsp(dir / "m.nam");
            },
            json::parse_error)
            << text;
}

// One model around another: a container holding it, or a WaveNet with it as its
// condition model.
json wrapped(const std::string& kind, json inner)
{
    json outer;
    if (kind == "container")
    {
        outer = nam::testing::make_model("SlimmableContainer", json::object(), {}, 48000.0);
        json element = {{"max_value", 1.0}};
        element["model"] = std::move(inner);
        outer["config"]["submodels"] = json::array();
        outer["config"]["submodels"].push_back(std::move(element));
    }
    else
    {
        outer = tiny_model();
        outer["config"]["condition_dsp"] = std::move(inner);
    }
    return outer;
}

// Models inside models: containers of containers, or WaveNets whose condition model is
// another WaveNet. `levels` counts every model, the innermost tiny one included.
json nested(const std::string& kind, int levels)
{
    json model = tiny_model();
    // Each pass wraps the model built so far, so levels 1 returns the tiny model itself.
    for (int level = 1; level < levels; ++level)
        model = wrapped(kind, std::move(model));
    return model;
}

// The text of nested(kind, levels), written level by level: nlohmann's writer recurses
// once per level, and at a thousand levels that outgrows the stack of the
// AddressSanitizer build.
std::string nested_text(const std::string& kind, int levels)
{
    const std::string hole = "\"inner model\"";
    // The wrapper is built once around a placeholder string and split there. Every level puts its
    // inner model at the same spot, so levels - 1 prefixes, the tiny model and levels - 1 suffixes
    // give the same text as dumping nested(kind, levels). The test checks this for three levels.
    const std::string shell = wrapped(kind, "inner model").dump();
    const auto at = shell.find(hole);
    std::string text;
    for (int level = 1; level < levels; ++level)
        text += shell.substr(0, at);
    text += tiny_model().dump();
    for (int level = 1; level < levels; ++level)
        text += shell.substr(at + hole.size());
    return text;
}

TEST(ModelNesting, IsLimited)
{
    struct Case
    {
        const char* kind;
        int levels;
        std::string message;
    };
    const Case cases[] = {
        {"container", lim::kMaxModelNesting, ""},
        {"container", lim::kMaxModelNesting + 1, kDeepModels},
        {"condition", lim::kMaxModelNesting, ""},
        {"condition", lim::kMaxModelNesting + 1, kDeepModels},
        {"container", 1000, kDeepModels},
    };
    // These cases load json values directly, so only the model nesting check applies.
    // kMaxModelNesting models load with either wrapper, and one more is refused.
    for (const Case& c : cases)
        EXPECT_EQ(load_error(nested(c.kind, c.levels)), c.message) << c.kind << " " << c.levels;

    // From a file, a thousand containers are already too deep for the file check.
    EXPECT_EQ(nested_text("container", 3), nested("container", 3).dump());
    // Each container puts its inner model four JSON levels deeper: config, the submodels array,
    // the element object and the inner object. 1000 containers therefore nest thousands of levels,
    // and the 256-level file check fires before the model check.
    EXPECT_EQ(file_load_error(nested_text("container", 1000)), kDeepFile);
    // A failed load leaves nothing behind: the next one starts at the outermost level.
    EXPECT_EQ(load_error(nested("container", lim::kMaxModelNesting)), "");
}

// One configuration edit and the message expected ("" = loads).
struct SizeCase
{
    const char* name;
    json model;
    std::string message;
};

json wavenet_with(const std::function<void(json&)>& edit, std::vector<float> weights = {})
{
    // An empty weights vector keeps the tiny model's own weights; edit then changes the config in
    // place.
    json model = weights.empty() ? tiny_model() : tiny_model(std::move(weights));
    edit(model["config"]);
    return model;
}

std::string limit_message(const std::string& architecture, const std::string& what, long long limit)
{
    // For example, "WaveNet", "1025 channels" and 1024 give "WaveNet: 1025 channels is more than
    // the 1024 this engine accepts."
    return architecture + ": " + what + " is more than the " + std::to_string(limit) + " this engine accepts.";
}

json layer_with(json config, const std::string& key, const json& value)
{
    // Only the first layer array changes. config is a copy, so callers assign the result back.
    config["layers"][0][key] = value;
    return config;
}

json dilations(std::size_t n, int d)
{
    return json(std::vector<int>(n, d));
}

TEST(ModelSizes, EachLimitIsCheckedAtItsEdge)
{
    // The tiny model supplies 24 weights. A configuration that passes every limit therefore fails
    // on this count instead, which shows the limit check let it through.
    const std::string too_few_24 = "Weight mismatch: provided 24 weights, but the model expects more.";
    const long long rf = lim::kMaxReceptiveField;
    const auto layer = [](const std::string& key, const json& value) {
        return wavenet_with([&](json& c) { c = layer_with(c, key, value); });
    };
    // 2e4 is a JSON float but is reported as 20000 channels. A single dilation of the full
    // receptive field loads, while two dilations each under the limit are reported together as rf
    // + 1. An LSTM hidden_size of 2147483647, the largest 32-bit int, still gets the plain limit
    // message. The LSTM, ConvNet and Linear cases at their limits pass the check and fail on their
    // one-value weight list instead.
    std::vector<SizeCase> cases = {
        // At the channel limit the configuration passes the limits but needs millions of weights.
        {"channels at the limit", layer("channels", 1024), too_few_24},
        {"channels one past", layer("channels", 1025), limit_message("WaveNet", "1025 channels", 1024)},
        {"20000 channels", layer("channels", 20000), limit_message("WaveNet", "20000 channels", 1024)},
        {"channels as a float", layer("channels", 2e4), limit_message("WaveNet", "20000 channels", 1024)},
        {"bottleneck one past", layer("bottleneck", 1025), limit_message("WaveNet", "bottleneck 1025", 1024)},
        {"head size one past", layer("head_size", 1025), limit_message("WaveNet", "head_size 1025", 1024)},
        {"input size one past", layer("input_size", 5000), limit_message("WaveNet", "input_size 5000", 1024)},
        {"head1x1 one past",
         layer("head1x1", {{"active", true}, {"out_channels", 1025}, {"groups", 1}}),
         limit_message("WaveNet", "out_channels 1025", 1024)},
        {"kernel at the limit", layer("kernel_size", 1024), too_few_24},
        {"kernel one past", layer("kernel_size", 1025), limit_message("WaveNet", "kernel size 1025", 1024)},
        {"kernel of 10^8", layer("kernel_size", 100000000),
         limit_message("WaveNet", "kernel size 100000000", 1024)},
        {"kernel list one past",
         wavenet_with([](json& c) {
             c["layers"][0].erase("kernel_size");
             // The list form replaces kernel_size, and each listed size is held to the same 1024
             // limit.
             c["layers"][0]["kernel_sizes"] = {1025};
         }),
         limit_message("WaveNet", "kernel size 1025", 1024)},
        {"receptive field at the limit", layer("dilations", {rf}), ""},
        {"receptive field one past", layer("dilations", {rf + 1}),
         limit_message("WaveNet", "a receptive field of " + std::to_string(rf + 1) + " samples", rf)},
        {"receptive field over two layers", layer("dilations", {rf / 2, rf / 2 + 1}),
         limit_message("WaveNet", "a receptive field of " + std::to_string(rf + 1) + " samples", rf)},
        {"layers one past", layer("dilations", dilations(1025, 1)), limit_message("WaveNet", "1025 layers", 1024)},
        {"in_channels one past", wavenet_with([](json& c) { c["in_channels"] = 1025; }),
         limit_message("WaveNet", "in_channels 1025", 1024)},
        {"layer arrays one past",
         wavenet_with([](json& c) { c["layers"] = json(std::vector<json>(1025, c["layers"][0])); }),
         limit_message("WaveNet", "1025 layer arrays", 1024)},
        {"head channels one past",
         wavenet_with([](json& c) {
             // The head's channels face the same 1024 limit as a layer's.
             c["head"] = {{"channels", 1025}, {"out_channels", 1}, {"kernel_sizes", {1}}, {"activation", "ReLU"}};
         }),
         limit_message("WaveNet", "1025 channels", 1024)},
        {"head kernel one past",
         wavenet_with([](json& c) {
             c["head"] = {{"channels", 2}, {"out_channels", 1}, {"kernel_sizes", {1025}}, {"activation", "ReLU"}};
         }),
         limit_message("WaveNet", "kernel size 1025", 1024)},
        {"slimmable widths one past",
         layer("slimmable", {{"method", "slice_channels_uniform"}, {"kwargs", {{"allowed_channels", {1, 2048}}}}}),
         limit_message("WaveNet", "2048 channels", 1024)},
        {"wrapped slimmable configuration",
         wavenet_with([](json& c) { c = {{"model", layer_with(c, "channels", 1025)}}; }),
         limit_message("WaveNet", "1025 channels", 1024)},
        {"weights far beyond any capture",
         wavenet_with([](json& c) {
             // Two layers with 1024 channels and kernel size 1024. The expected count, 2147484672,
             // is above the largest 32-bit int, so the message shows the total was kept without
             // wrapping.
             c = layer_with(c, "channels", 1024);
             c = layer_with(c, "kernel_size", 1024);
             c = layer_with(c, "dilations", dilations(2, 1));
         }),
         limit_message("WaveNet", "at least " + std::to_string(2LL * 1024 * 1024 * 1024 + 1024) + " weights",
                       lim::kMaxWeights)},
        // Few weights (depthwise convolutions) but wide blocks in many layers.
        {"memory of wide depthwise layers",
         wavenet_with([](json& c) {
             c = layer_with(c, "channels", 1024);
             // groups_input equal to the channel count keeps the weights few, so it is the memory
             // estimate over 60 wide layers that exceeds 2048 MiB.
             c = layer_with(c, "groups_input", 1024);
             c = layer_with(c, "kernel_size", 1);
             c = layer_with(c, "dilations", dilations(60, 1));
         }),
         "WaveNet: the configuration needs more than the 2048 MiB this engine accepts."},
        {"LSTM hidden size at the limit",
         nam::testing::make_model("LSTM", {{"num_layers", 1}, {"input_size", 1}, {"hidden_size", 1024}}, {1.0f}),
         "LSTM: weight list has 1 values, but the configuration needs 4205569"},
        {"LSTM hidden size one past",
         nam::testing::make_model("LSTM", {{"num_layers", 1}, {"input_size", 1}, {"hidden_size", 1025}}, {1.0f}),
         limit_message("LSTM", "hidden_size 1025", 1024)},
        {"LSTM hidden size that overflows",
         nam::testing::make_model("LSTM", {{"num_layers", 1}, {"input_size", 1}, {"hidden_size", 2147483647}}, {1.0f}),
         limit_message("LSTM", "hidden_size 2147483647", 1024)},
        {"LSTM layers one past",
         nam::testing::make_model("LSTM", {{"num_layers", 1025}, {"input_size", 1}, {"hidden_size", 1}}, {1.0f}),
         limit_message("LSTM", "num_layers 1025", 1024)},
        {"ConvNet channels one past", nam::testing::make_model("ConvNet", convnet_config(1025, {1}, false), {1.0f}),
         limit_message("ConvNet", "1025 channels", 1024)},
        {"ConvNet blocks one past",
         nam::testing::make_model("ConvNet", convnet_config(1, std::vector<int>(1025, 1), false), {1.0f}),
         limit_message("ConvNet", "1025 blocks", 1024)},
        {"ConvNet receptive field one past",
         nam::testing::make_model("ConvNet", convnet_config(1, {int(rf / 2), int(rf / 2) + 1}, false), {1.0f}),
         limit_message("ConvNet", "a receptive field of " + std::to_string(rf + 1) + " samples", rf)},
        {"ConvNet wide without its weights",
         nam::testing::make_model("ConvNet", convnet_config(1024, {1, 2}, false), {1.0f}),
         "Didn't touch all the weights when initializing ConvNet"},
        {"Linear taps at the limit without their weights",
         nam::testing::make_model("Linear", {{"receptive_field", rf}, {"bias", false}}, {1.0f}),
         "Params vector does not match expected size based on architecture parameters"},
        {"Linear taps one past",
         nam::testing::make_model("Linear", {{"receptive_field", rf + 1}, {"bias", false}}, {1.0f}),
         limit_message("Linear", "a receptive field of " + std::to_string(rf + 1) + " samples", rf)},
        {"Linear taps of 5*10^7",
         nam::testing::make_model("Linear", {{"receptive_field", 50000000}, {"bias", true}}, {1.0f}),
         limit_message("Linear", "a receptive field of 50000000 samples", rf)},
        {"Linear channels one past",
         nam::testing::make_model("Linear", {{"receptive_field", 4}, {"bias", false}, {"in_channels", 1025}}, {1.0f}),
         limit_message("Linear", "in_channels 1025", 1024)},
        {"container submodels one past",
         nam::testing::make_model(
             "SlimmableContainer",
             {{"submodels", json(std::vector<json>(1025, {{"max_value", 1.0}, {"model", tiny_model()}}))}}, {},
             48000.0),
         limit_message("SlimmableContainer", "1025 submodels", 1024)},
    };
    // Each case is loaded from a json value; an empty expected message means the model must load.
    for (const SizeCase& c : cases)
        EXPECT_EQ(load_error(c.model), c.message) << c.name;
}
} // namespace
