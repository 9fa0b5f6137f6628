// vantoli-nam-gen OUT.nam [standard|a2-3|a2-8|slimmable|container|lstm16|linear8192|CONFIG.json] [SEED]
// Writes a capture with seeded random weights: a "WaveNet" for the given config
// (a file holding the "config" object), or one of the named shapes.
#include "command_line.h"
#include "model_generator.h"

#include <fstream>
#include <iostream>
#include <string>

namespace
{
// Printed alone when the argument count is wrong; the help text is this line followed by
// help_details.
constexpr const char* usage_text =
    "usage: vantoli-nam-gen OUT.nam [standard|a2-3|a2-8|slimmable|container|lstm16|linear8192|CONFIG.json] [SEED]\n";

constexpr const char* help_details =
    "       vantoli-nam-gen --help | --version\n"
    "\n"
    "Writes a capture with seeded random weights to OUT.nam, for tests and benchmarks:\n"
    "  standard     a WaveNet of the common standard shape (the default)\n"
    "  a2-3, a2-8   a WaveNet of the 23-layer shape that has a fast path, with 3 or 8 channels\n"
    "  slimmable    a slimmable WaveNet\n"
    "  container    a slimmable container of WaveNets\n"
    "  lstm16       an LSTM of one cell of 16 units\n"
    "  linear8192   a linear model of 8192 taps\n"
    "  CONFIG.json  a WaveNet for the \"config\" object that file holds\n"
    "SEED (a whole number, 1 by default) picks the weights: the same seed writes the same file.\n"
    "\n"
    "exit status:\n"
    "  0  written\n"
    "  1  the file could not be written, CONFIG.json could not be read, or SEED is not a number\n"
    "  2  the command line was not understood\n";
} // namespace

int main(int argc, char** argv)
{
    // --help and --version are answered before the argument count is checked.
    if (const auto ask = vantoli::cli::asked(argc, argv); ask != vantoli::cli::Ask::nothing)
        return vantoli::cli::answer(ask, "vantoli-nam-gen", (std::string(usage_text) + help_details).c_str());
    // OUT.nam is required and the shape and seed are optional, so argc is 2 to 4, counting the
    // program name.
    if (argc < 2 || argc > 4)
    {
        std::cerr << usage_text;
        return 2;
    }
    try
    {
        // Without a second argument the standard shape is written.
        const std::string source = argc >= 3 ? argv[2] : "standard";
        // stoul throws when the text does not start with a number, which the catch below turns
        // into exit status 1; a value wider than 32 bits keeps only its low 32 bits after the
        // cast.
        const auto seed = static_cast<std::uint32_t>(argc >= 4 ? std::stoul(argv[3]) : 1u);
        nlohmann::json model;
        // The names are compared first, so an argument equal to one of them is always taken as
        // that shape, never as a file path.
        if (source == "standard")
            model = nam::testing::random_wavenet(nam::testing::standard_wavenet_config(), seed);
        else if (source == "a2-3" || source == "a2-8")
            model = nam::testing::random_a2_wavenet(source == "a2-3" ? 3 : 8, seed);
        else if (source == "slimmable")
            model = nam::testing::slimmable_wavenet(seed);
        else if (source == "container")
            model = nam::testing::slimmable_container(seed);
        else if (source == "lstm16")
            model = nam::testing::random_lstm(1, 16, seed);
        else if (source == "linear8192")
            model = nam::testing::random_linear(8192, seed);
        else
        {
            // Any other argument is read as a JSON file holding the config object; a file that
            // cannot be opened leaves the stream empty, parse throws, and the exit status is 1.
            std::ifstream in(source);
            model = nam::testing::random_wavenet(nlohmann::json::parse(in), seed);
        }
        nam::testing::write_model(argv[1], model);
        return 0;
    }
    catch (const std::exception& e)
    {
        // Only the exception's message is printed, with no program name in front of it.
        std::cerr << e.what() << '\n';
        return 1;
    }
}
