// vantoli-demo-assets OUT_DIR
// Writes the demo chain into OUT_DIR: demo-drive.nam (a constructed overdrive
// capture), demo-cab.wav (a synthesised cabinet impulse response) and chain.json,
// which names both by absolute path. Nothing is downloaded or trained.
#include "cabinet_impulse.h"
#include "command_line.h"
#include "constructed_models.h"
#include "model_generator.h"
#include "wav_file.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

constexpr int sample_rate = 48000;
// A -6 dBFS phrase reaches tanh(2) to tanh(4) on its attacks (the mids are lifted
// before the clipper) and cleans up as the notes decay.
constexpr double drive = 4.0;
constexpr double level = 0.5;
constexpr int cabinet_length = 6144;

// Writes beside the target and moves it over, so a reader never sees half a file.
template <typename Write>
void replace_file(const fs::path& target, Write write)
{
    const fs::path temporary = target.string() + ".tmp";
    write(temporary);
    fs::rename(temporary, target);
}

void write_text(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
    out << text;
    if (!out.flush())
        throw std::runtime_error("cannot write " + path.string());
}

constexpr const char* help_text =
    "usage: vantoli-demo-assets OUT_DIR\n"
    "       vantoli-demo-assets --help | --version\n"
    "\n"
    "Writes the demo chain into OUT_DIR (made if missing): demo-drive.nam, a constructed overdrive\n"
    "capture; demo-cab.wav, a synthesised cabinet impulse response; and chain.json, which names both by\n"
    "absolute path. Prints the three paths. Nothing is downloaded or trained.\n"
    "\n"
    "exit status:\n"
    "  0  written\n"
    "  1  OUT_DIR or a file in it could not be written\n"
    "  2  the command line was not understood\n";

int run(const fs::path& requested)
{
    fs::create_directories(requested);
    const fs::path dir = fs::weakly_canonical(fs::absolute(requested));
    const fs::path drive_path = dir / "demo-drive.nam";
    const fs::path cab_path = dir / "demo-cab.wav";
    const fs::path chain_path = dir / "chain.json";

    replace_file(drive_path, [&](const fs::path& p) {
        nam::testing::write_model(p, nam::testing::overdrive_wavenet(drive, level, sample_rate));
    });
    replace_file(cab_path, [&](const fs::path& p) {
        const std::vector<float> cabinet = vantoli::demo::cabinet_impulse(sample_rate, cabinet_length);
        const float* mono = cabinet.data();
        vantoli::wav::WriteOptions float_with_fact;
        float_with_fact.fact_chunk = true; // as non-PCM formats are meant to carry
        vantoli::wav::write(p, &mono, 1, cabinet.size(), sample_rate, float_with_fact);
    });
    const nlohmann::ordered_json chain = {
        {"slots",
         {{{"path", drive_path.string()}, {"name", "Vantoli Demo Drive"}}, {{"path", cab_path.string()}, {"name", "Demo Cab"}}}}};
    replace_file(chain_path, [&](const fs::path& p) { write_text(p, chain.dump(2) + "\n"); });

    std::cout << drive_path.string() << "\n" << cab_path.string() << "\n" << chain_path.string() << "\n";
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (const auto ask = vantoli::cli::asked(argc, argv); ask != vantoli::cli::Ask::nothing)
        return vantoli::cli::answer(ask, "vantoli-demo-assets", help_text);
    if (argc != 2 || std::string(argv[1]).empty())
    {
        std::cerr << "usage: vantoli-demo-assets OUT_DIR\n";
        return 2;
    }
    try
    {
        return run(argv[1]);
    }
    catch (const std::exception& e)
    {
        std::cerr << "vantoli-demo-assets: " << e.what() << "\n";
        return 1;
    }
}
