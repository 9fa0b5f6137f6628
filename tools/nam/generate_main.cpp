// vantoli-nam-gen OUT.nam [standard|a2-3|a2-8|slimmable|container|lstm16|linear8192|CONFIG.json] [SEED]
// Writes a capture with seeded random weights: a "WaveNet" for the given config
// (a file holding the "config" object), or one of the named shapes.
#include "model_generator.h"

#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 4)
    {
        std::cerr << "usage: vantoli-nam-gen OUT.nam "
                     "[standard|a2-3|a2-8|slimmable|container|lstm16|linear8192|CONFIG.json] [SEED]\n";
        return 2;
    }
    try
    {
        const std::string source = argc >= 3 ? argv[2] : "standard";
        const auto seed = static_cast<std::uint32_t>(argc >= 4 ? std::stoul(argv[3]) : 1u);
        nlohmann::json model;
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
            std::ifstream in(source);
            model = nam::testing::random_wavenet(nlohmann::json::parse(in), seed);
        }
        nam::testing::write_model(argv[1], model);
        return 0;
    }
    catch (const std::exception& e)
    {
        std::cerr << e.what() << '\n';
        return 1;
    }
}
