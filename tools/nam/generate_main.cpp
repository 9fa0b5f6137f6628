// vantoli-nam-gen OUT.nam [standard|CONFIG.json] [SEED]
// Writes a "WaveNet" capture with seeded random weights for the given config
// (a file holding the "config" object), or for the standard capture shape.
#include "model_generator.h"

#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 4)
    {
        std::cerr << "usage: vantoli-nam-gen OUT.nam [standard|CONFIG.json] [SEED]\n";
        return 2;
    }
    try
    {
        const std::string source = argc >= 3 ? argv[2] : "standard";
        const auto seed = static_cast<std::uint32_t>(argc >= 4 ? std::stoul(argv[3]) : 1u);
        nlohmann::json config;
        if (source == "standard")
            config = nam::testing::standard_wavenet_config();
        else
        {
            std::ifstream in(source);
            config = nlohmann::json::parse(in);
        }
        nam::testing::write_model(argv[1], nam::testing::random_wavenet(config, seed));
        return 0;
    }
    catch (const std::exception& e)
    {
        std::cerr << e.what() << '\n';
        return 1;
    }
}
