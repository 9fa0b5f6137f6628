// What every tool answers on its command line: each program run as a real process, with its
// standard streams on files.
#include <gtest/gtest.h>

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
