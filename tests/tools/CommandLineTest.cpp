// What every tool answers on its command line, and the progress line of long renders: each
// program run as a real process, with its standard streams on files, pipes or a terminal.
#include "model_generator.h"
#include "wav_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;

struct Program
{
    std::string name;
    std::string path;
    // Arguments the program cannot understand, and that start nothing else.
    std::string misuse;
};

std::vector<Program> programs()
{
    return {
#ifdef PROGRAM_vantoli_nam
        { "vantoli-nam", PROGRAM_vantoli_nam, "" },
#endif
#ifdef PROGRAM_vantoli_nam_gen
        { "vantoli-nam-gen", PROGRAM_vantoli_nam_gen, "" },
#endif
#ifdef PROGRAM_vantoli_demo_assets
        { "vantoli-demo-assets", PROGRAM_vantoli_demo_assets, "" },
#endif
#ifdef PROGRAM_vantoli_render
        { "vantoli-render", PROGRAM_vantoli_render, "" },
#endif
#ifdef PROGRAM_vantoli_ui_harness
        { "vantoli-ui-harness", PROGRAM_vantoli_ui_harness, "--no-such-option" },
#endif
#ifdef PROGRAM_vantoli_webview
        { "vantoli-webview", PROGRAM_vantoli_webview, "--no-such-option" },
#endif
    };
}

class Folder
{
public:
    Folder()
    {
        std::string pattern = (fs::temp_directory_path() / "vantoli-cli-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            path = pattern;
    }
    ~Folder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    fs::path operator/(const std::string& name) const { return path / name; }

    fs::path path;
};

std::string shellWord(const fs::path& path) { return "'" + path.string() + "'"; }

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Run
{
    int exitCode = -1;
    std::string out;
    std::string err;
};

int exitCodeOf(int status) { return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Runs a shell command with standard input empty and the two output streams on files.
Run run(const Folder& folder, const std::string& command)
{
    const auto out = folder / "stdout";
    const auto err = folder / "stderr";
    const int status = std::system((command + " < /dev/null > " + shellWord(out) + " 2> " + shellWord(err)).c_str());
    return { exitCodeOf(status), readFile(out), readFile(err) };
}

// Runs a shell command on a terminal of its own (through script(1)): what it wrote to the
// terminal comes back in `out`, with the terminal's line ends (\r\n).
Run runOnTerminal(const Folder& folder, const std::string& command)
{
    const auto out = folder / "terminal";
    const int status = std::system(("script -qec \"" + command + "\" /dev/null < /dev/null > " + shellWord(out)).c_str());
    return { exitCodeOf(status), readFile(out), "" };
}

bool haveScript() { return std::system("command -v script > /dev/null 2>&1") == 0; }
} // namespace

TEST(CommandLine, EveryToolAnswersHelpAndVersionOnStandardOutput)
{
    const auto table = programs();
    ASSERT_GE(table.size(), 3u) << "the tools were not found at configure time";
    Folder folder;
    for (const auto& program : table)
    {
        SCOPED_TRACE(program.name);
        const auto version = run(folder, shellWord(program.path) + " --version");
        EXPECT_EQ(version.exitCode, 0);
        EXPECT_EQ(version.out, program.name + " " + VANTOLI_VERSION + "\n");
        EXPECT_EQ(version.err, "");

        const auto help = run(folder, shellWord(program.path) + " --help");
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_EQ(help.err, "");
        EXPECT_EQ(help.out.rfind("usage:", 0), 0u) << help.out;
        EXPECT_NE(help.out.find(program.name + " --help | --version\n"), std::string::npos) << help.out;
        EXPECT_NE(help.out.find("\nexit status:\n  0  "), std::string::npos) << help.out;

        // The status documented for a command line that was not understood is the one given.
        const std::regex misuseLine("\n  ([0-9])  the command line was not understood");
        std::smatch documented;
        ASSERT_TRUE(std::regex_search(help.out, documented, misuseLine)) << help.out;
        const auto misuse = run(folder, shellWord(program.path) + " " + program.misuse);
        EXPECT_EQ(std::to_string(misuse.exitCode), documented[1].str()) << misuse.err;
        EXPECT_NE(misuse.err.find("usage:"), std::string::npos) << misuse.err;
        EXPECT_EQ(misuse.out, "");
    }
}

TEST(CommandLine, HelpAndVersionWinOverTheRestOfTheCommandLine)
{
    Folder folder;
    for (const auto& program : programs())
    {
        if (program.name == "vantoli-webview") // takes nothing but --zoom
            continue;
        SCOPED_TRACE(program.name);
        const auto help = run(folder, shellWord(program.path) + " process --block --help");
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_EQ(help.out.rfind("usage:", 0), 0u) << help.out;
        const auto version = run(folder, shellWord(program.path) + " " + shellWord(folder / "out") + " --version");
        EXPECT_EQ(version.exitCode, 0);
        EXPECT_EQ(version.out, program.name + " " + VANTOLI_VERSION + "\n");
        EXPECT_FALSE(fs::exists(folder / "out"));

        // After "--" it is a name like any other.
        const auto named = run(folder, shellWord(program.path) + " -- --help");
        EXPECT_NE(named.exitCode, 0);
    }
}

#if defined(PROGRAM_vantoli_nam) || defined(PROGRAM_vantoli_render)
namespace
{
// A render that takes some seconds on any machine this runs on: a wide, deep capture
// (about two times real time on one core in a release build, several times slower under a
// sanitizer) and a few seconds of input.
struct LongRender
{
    explicit LongRender(const Folder& folder) : capture(folder / "wide.nam"), input(folder / "in.wav"), chain(folder / "chain.json")
    {
        const std::vector<int> dilations{ 1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512 };
        const nlohmann::json config = { { "layers", { nam::testing::layer_array(1, 1, 64, dilations, 3, "Tanh", 1, true) } },
                                        { "head_scale", 0.02 } };
        nam::testing::write_model(capture, nam::testing::random_wavenet(config, 1));

        const double rate = 48000.0;
        std::vector<float> samples(static_cast<std::size_t>(seconds * rate));
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.3f * static_cast<float>(std::sin(0.0144 * static_cast<double>(i)));
        const float* mono = samples.data();
        vantoli::wav::write(input, &mono, 1, samples.size(), rate);

        std::ofstream(chain) << "{\"slots\":[{\"path\":\"" << capture.string() << "\"}]}";
    }

#ifdef VANTOLI_SANITIZED
    static constexpr int seconds = 3;
#else
    static constexpr int seconds = 8;
#endif
    fs::path capture;
    fs::path input;
    fs::path chain;
};

struct Renderer
{
    std::string name;
    // The command line of a long render, writing `out`.
    std::string (*command)(const LongRender&, const fs::path& out);
};

std::vector<Renderer> renderers()
{
    return {
#ifdef PROGRAM_vantoli_render
        { "vantoli-render",
          [](const LongRender& r, const fs::path& out) {
              return shellWord(PROGRAM_vantoli_render) + " " + shellWord(r.input) + " " + shellWord(out) + " --chain " + shellWord(r.chain);
          } },
#endif
#ifdef PROGRAM_vantoli_nam
        { "vantoli-nam",
          [](const LongRender& r, const fs::path& out) {
              return shellWord(PROGRAM_vantoli_nam) + " process " + shellWord(r.capture) + " " + shellWord(r.input) + " " + shellWord(out);
          } },
#endif
    };
}
} // namespace

TEST(CommandLine, LongRendersShowTheirProgressOnlyOnATerminal)
{
    if (!haveScript())
        GTEST_SKIP() << "script(1) is not installed";
    Folder folder;
    const LongRender render(folder);
    const std::string total = "(" + std::to_string(LongRender::seconds) + " s of " + std::to_string(LongRender::seconds) + " s)";
    for (const auto& renderer : renderers())
    {
        SCOPED_TRACE(renderer.name);
        // Both streams on the terminal: the line is drawn, ends complete, and the results follow it.
        const auto shown = runOnTerminal(folder, renderer.command(render, folder / "a.wav"));
        ASSERT_EQ(shown.exitCode, 0) << shown.out;
        EXPECT_NE(shown.out.find("\r" + renderer.name + ": 100% " + total + "\r\n"), std::string::npos) << shown.out;
        if (renderer.name == "vantoli-render")
        {
            EXPECT_NE(shown.out.find("\r\nslot 0: ready wide\r\n"), std::string::npos) << shown.out;
        }

        // Standard error on a file, standard output still on the terminal: not a character of it.
        const auto err = folder / "stderr";
        const auto hidden = runOnTerminal(folder, renderer.command(render, folder / "b.wav") + " 2> " + shellWord(err));
        ASSERT_EQ(hidden.exitCode, 0) << hidden.out;
        EXPECT_EQ(readFile(err), "");
        EXPECT_EQ(hidden.out.find('%'), std::string::npos) << hidden.out;
        EXPECT_EQ(readFile(folder / "a.wav"), readFile(folder / "b.wav"));
    }
}

TEST(CommandLine, ShortRendersShowNoProgressEvenOnATerminal)
{
    if (!haveScript())
        GTEST_SKIP() << "script(1) is not installed";
    Folder folder;
    const auto capture = folder / "small.nam";
    nam::testing::write_model(capture, nam::testing::slimmable_wavenet());
    std::vector<float> samples(4800, 0.25f);
    const float* mono = samples.data();
    vantoli::wav::write(folder / "in.wav", &mono, 1, samples.size(), 48000.0);
    std::ofstream(folder / "chain.json") << "{\"slots\":[{\"path\":\"" << capture.string() << "\"}]}";

    std::vector<std::string> commands;
#ifdef PROGRAM_vantoli_render
    commands.push_back(shellWord(PROGRAM_vantoli_render) + " " + shellWord(folder / "in.wav") + " " + shellWord(folder / "out.wav") +
                       " --chain " + shellWord(folder / "chain.json"));
#endif
#ifdef PROGRAM_vantoli_nam
    commands.push_back(shellWord(PROGRAM_vantoli_nam) + " process " + shellWord(capture) + " " + shellWord(folder / "in.wav") + " " +
                       shellWord(folder / "out.wav"));
#endif
    for (const auto& command : commands)
    {
        const auto r = runOnTerminal(folder, command);
        EXPECT_EQ(r.exitCode, 0) << command << "\n" << r.out;
        EXPECT_EQ(r.out.find('%'), std::string::npos) << command << "\n" << r.out;
    }
}
#endif
