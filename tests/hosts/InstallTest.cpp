// Runs scripts/install.sh on the built bundles into a temporary home folder (or prefix)
// and checks what a player's hosts then find, that a second install replaces the first
// whole, and that uninstalling leaves the folders as they were.
#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace
{
// VANTOLI_ARTEFACTS is a build-time path. SetUp checks that these three sources exist before each
// test, so a missing build stops a test at once instead of failing it part way.
const juce::File artefacts { VANTOLI_ARTEFACTS };
const juce::File vst3Source = artefacts.getChildFile ("VST3/Vantoli.vst3");
const juce::File lv2Source = artefacts.getChildFile ("LV2/Vantoli.lv2");
const juce::File programSource = artefacts.getChildFile ("Standalone/Vantoli");

// The unversioned names JUCE opens, and the versioned files they must lead to.
const std::pair<const char*, const char*> libraryLinks[] = { { "libgtk-3.so", "libgtk-3.so.0" },
                                                              { "libwebkit2gtk-4.0.so", "libwebkit2gtk-4.0.so.37" } };

// Wraps the text in single quotes for the shell and turns each ' into '\'' (close the quote, add
// an escaped quote, reopen). A path with spaces or quotes then passes as one word. For example,
// it's becomes 'it'\''s'.
std::string quoted (const juce::String& s)
{
    return "'" + s.replace ("'", "'\\''").toStdString() + "'";
}

// The script's arguments that install the bundles this test compares against.
const juce::String fromBuilt = "--from " + quoted (artefacts.getFullPathName());

// Every entry under a folder, as "d path", "f path size" or "l path -> target", sorted.
std::vector<std::string> listing (const juce::File& folder)
{
    // Paths are taken relative to the folder, so listings of different roots compare equal.
    // Symlinks are tested first because is_directory follows links, and a link to a folder would
    // otherwise be listed as "d". The throwing form of the iterator is used, so the folder must
    // exist.
    std::vector<std::string> entries;
    const fs::path root = folder.getFullPathName().toStdString();
    for (const auto& entry : fs::recursive_directory_iterator (root))
    {
        const auto relative = fs::relative (entry.path(), root).string();
        if (entry.is_symlink())
            entries.push_back ("l " + relative + " -> " + fs::read_symlink (entry.path()).string());
        else if (entry.is_directory())
            entries.push_back ("d " + relative);
        else
            entries.push_back ("f " + relative + " " + std::to_string (entry.file_size()));
    }
    // Sorting removes the directory iterator's unspecified order, so two listings compare entry by
    // entry.
    std::sort (entries.begin(), entries.end());
    return entries;
}

// The file and folder names under a folder that start with a dot and name Vantoli's
// parts: the temporary names an install uses beside its destinations.
std::vector<std::string> temporaries (const juce::File& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : listing (folder))
    {
        // substr(2) drops the "d ", "f " or "l " tag. rfind with position 0 works as a starts-with
        // test.
        const auto name = fs::path (entry.substr (2)).filename().string();
        if (name.rfind (".Vantoli", 0) == 0 || name.rfind (".library-links", 0) == 0)
            found.push_back (entry);
    }
    return found;
}

// Every file of the built bundle is in the installed one with the same bytes.
void expectSameFiles (const juce::File& built, const juce::File& installed)
{
    // The count stops an empty built folder from passing: with no files the loop checks nothing,
    // and then EXPECT_GT fails. Only files of the built bundle are compared, so extra files in the
    // installed copy are not caught here.
    int count = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (built, true, "*", juce::File::findFiles))
    {
        const auto copy = installed.getChildFile (entry.getFile().getRelativePathFrom (built));
        EXPECT_TRUE (copy.existsAsFile() && copy.hasIdenticalContentTo (entry.getFile())) << copy.getFullPathName();
        ++count;
    }
    EXPECT_GT (count, 0) << built.getFullPathName();
}

struct Places
{
    juce::File vst3, lv2, program, command, manifest;
};

Places userPlaces (const juce::File& home)
{
    // The per-user destinations under the home folder. systemPlaces gives the same five parts
    // under a prefix.
    return { home.getChildFile (".vst3/Vantoli.vst3"), home.getChildFile (".lv2/Vantoli.lv2"),
             home.getChildFile (".local/lib/vantoli/Vantoli"), home.getChildFile (".local/bin/Vantoli"),
             home.getChildFile (".local/share/vantoli/installed.txt") };
}

Places systemPlaces (const juce::File& prefix)
{
    return { prefix.getChildFile ("lib/vst3/Vantoli.vst3"), prefix.getChildFile ("lib/lv2/Vantoli.lv2"),
             prefix.getChildFile ("lib/vantoli/Vantoli"), prefix.getChildFile ("bin/Vantoli"),
             prefix.getChildFile ("share/vantoli/installed.txt") };
}

// Each part is complete where it belongs, the command leads to the program, and each
// binary has its library links to the system's versioned libraries.
void expectInstalled (const Places& at)
{
    expectSameFiles (vst3Source, at.vst3);
    expectSameFiles (lv2Source, at.lv2);
    // hasIdenticalContentTo compares bytes, and others_exec requires that every user can run the
    // program.
    EXPECT_TRUE (at.program.hasIdenticalContentTo (programSource));
    const auto permissions = fs::status (at.program.getFullPathName().toStdString()).permissions();
    EXPECT_NE (permissions & fs::perms::others_exec, fs::perms::none);
    // ASSERT here returns only from this helper, so the checks after it are skipped but the test
    // goes on. canonical() resolves every link in the chain, so the command may lead to the
    // program through more than one link.
    ASSERT_TRUE (at.command.isSymbolicLink());
    EXPECT_EQ (fs::canonical (at.command.getFullPathName().toStdString()),
               fs::canonical (at.program.getFullPathName().toStdString()));
    EXPECT_TRUE (at.manifest.existsAsFile());

    // The window's program beside every binary that opens a window.
    const juce::File webViewPrograms[] = { at.vst3.getChildFile ("Contents/x86_64-linux/vantoli-webview"),
                                           at.lv2.getChildFile ("vantoli-webview"),
                                           at.program.getSiblingFile ("vantoli-webview") };
    // Each of the three binaries that opens a window needs its own webview program beside it,
    // present and runnable by every user.
    for (const auto& webView : webViewPrograms)
    {
        ASSERT_TRUE (webView.existsAsFile()) << webView.getFullPathName();
        const auto mode = fs::status (webView.getFullPathName().toStdString()).permissions();
        EXPECT_NE (mode & fs::perms::others_exec, fs::perms::none) << webView.getFullPathName();
    }

    const juce::File linkFolders[] = { at.vst3.getChildFile ("Contents/x86_64-linux/library-links"),
                                       at.lv2.getChildFile ("library-links"),
                                       at.program.getSiblingFile ("library-links") };
    for (const auto& folder : linkFolders)
        for (const auto& [name, versioned] : libraryLinks)
        {
            // is_symlink looks at the link itself, while is_regular_file follows it. Together they
            // require a link that ends at a real file on this machine. The link's target must be
            // named with the versioned file name, whether that target is written as a relative or
            // an absolute path.
            const fs::path link = folder.getChildFile (name).getFullPathName().toStdString();
            ASSERT_TRUE (fs::is_symlink (link)) << link;
            EXPECT_EQ (fs::read_symlink (link).filename(), versioned) << link;
            EXPECT_TRUE (fs::is_regular_file (link)) << link << " leads nowhere";
        }
}

class Install : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The message names the artefacts folder, so a missing build is easy to tell from a failed
        // install.
        ASSERT_TRUE (vst3Source.isDirectory() && lv2Source.isDirectory() && programSource.existsAsFile())
            << "the plug-in is not built in " << artefacts.getFullPathName();
        // createTempFile gives an unused name, which is then made into a directory. Home and any
        // prefix both live under it, so TearDown removes everything with one call.
        root = juce::File::createTempFile ("vantoli-install");
        ASSERT_TRUE (root.createDirectory());
        home = root.getChildFile ("home");
        ASSERT_TRUE (home.createDirectory());
        // HOME is saved before it is overridden. An empty previousHome means HOME was unset or
        // empty, and TearDown then unsets it.
        if (const char* h = std::getenv ("HOME"))
            previousHome = h;
        // JUCE's "~" follows HOME, so its default plug-in folders are the temporary home's.
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override
    {
        if (previousHome.empty())
            unsetenv ("HOME");
        else
            setenv ("HOME", previousHome.c_str(), 1);
        root.deleteRecursively();
    }

    struct Result
    {
        int exitCode;
        juce::String output;
    };

    // std::system runs the line through /bin/sh. The assignments placed before bash apply only to
    // that run. HOME is set on the command line as well, so the script sees the temporary home
    // whatever this process's environment holds.
    Result run (const juce::String& arguments, const juce::String& environment = {}) const
    {
        const auto log = root.getChildFile ("install.log");
        // environment is pasted in raw, so callers must quote values themselves, as the
        // build-folder case does.
        auto command = "HOME=" + quoted (home.getFullPathName()) + " " + environment.toStdString() + " bash "
                       + quoted (VANTOLI_INSTALL_SCRIPT) + " " + arguments.toStdString();
        // Standard output and errors both go to the log, which is read back as the result's text.
        command += " > " + quoted (log.getFullPathName()) + " 2>&1";
        const int status = std::system (command.c_str());
        // A script killed by a signal has no exit status, so -1 stands in. Every check for success
        // (== 0) then fails.
        const int exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
        return { exitCode, log.loadFileAsString() };
    }

    // Static so tests can call it freely. Its ASSERTs end only this helper when a folder or file
    // cannot be made.
    static void write (const juce::File& file, const juce::String& text)
    {
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithText (text));
    }

    juce::File root, home;
    std::string previousHome;
};
} // namespace

TEST_F (Install, ForThisUserPutsEachPartWhereHostsAndTheShellFindIt)
{
    const auto result = run (fromBuilt);
    ASSERT_EQ (result.exitCode, 0) << result.output;
    const auto at = userPlaces (home);
    expectInstalled (at);
    // The labels are padded to twelve characters and each line ends in a newline, so these must
    // match the script's summary output exactly.
    EXPECT_TRUE (result.output.contains ("VST3        " + at.vst3.getFullPathName() + "\n")) << result.output;
    EXPECT_TRUE (result.output.contains ("LV2         " + at.lv2.getFullPathName() + "\n")) << result.output;
    EXPECT_TRUE (result.output.contains ("Standalone  " + at.program.getFullPathName() + "\n")) << result.output;

    juce::VST3PluginFormat vst3;
    // JUCE's default VST3 folders follow HOME, so the search sees only the temporary home's
    // bundle. findAllTypesForFile then loads the bundle and must find exactly one type in it.
    const auto found = vst3.searchPathsForPlugins (vst3.getDefaultLocationsToSearch(), true, false);
    EXPECT_TRUE (found.contains (at.vst3.getFullPathName())) << found.joinIntoString ("\n");
    juce::OwnedArray<juce::PluginDescription> types;
    vst3.findAllTypesForFile (types, at.vst3.getFullPathName());
    ASSERT_EQ (types.size(), 1);
    EXPECT_EQ (types[0]->name, "Vantoli");

    const std::string lv2ls = VANTOLI_LV2LS;
    // An empty macro means lv2ls was not found when the build was configured. Skipping here keeps
    // the results of the checks already made.
    if (lv2ls.empty())
        GTEST_SKIP() << "lv2ls is not installed (Debian's lilv-utils)";
    juce::ChildProcess listed;
    // LV2_PATH limits lv2ls to the temporary .lv2 folder, so exactly one plug-in URI is expected
    // in the output.
    ASSERT_TRUE (listed.start (juce::StringArray { "/usr/bin/env", "LV2_PATH=" + home.getChildFile (".lv2").getFullPathName(),
                                                   juce::String (lv2ls) }));
    EXPECT_EQ (listed.readAllProcessOutput(), "https://vantoli.audio/plugins/vantoli\n");
}

TEST_F (Install, SecondInstallReplacesTheFirstWhole)
{
    ASSERT_EQ (run (fromBuilt).exitCode, 0);
    const auto at = userPlaces (home);
    // These marker files are not part of any build. Their absence after the second install shows
    // that the old folders were replaced, not copied over.
    const juce::File markers[] = { at.vst3.getChildFile ("Contents/x86_64-linux/stale.so"), at.lv2.getChildFile ("stale.ttl"),
                                   at.program.getSiblingFile ("library-links/libstale.so") };
    for (const auto& marker : markers)
        write (marker, "from the first install");
    // A damaged binary and an older program check that files sharing a name with the build are
    // overwritten too.
    write (at.vst3.getChildFile ("Contents/x86_64-linux/Vantoli.so"), "half a binary");
    write (at.program, "an older program");

    const auto result = run (fromBuilt);
    ASSERT_EQ (result.exitCode, 0) << result.output;
    for (const auto& marker : markers)
        EXPECT_FALSE (marker.exists()) << marker.getFullPathName();
    expectInstalled (at);
    // Any dot-named leftover of the install's temporary names would show up here.
    EXPECT_EQ (temporaries (home), std::vector<std::string>());
}

TEST_F (Install, UninstallLeavesTheHomeFolderAsItWas)
{
    // What else lives in the same folders stays.
    write (home.getChildFile (".vst3/Other.vst3/Contents/x86_64-linux/Other.so"), "another plug-in");
    write (home.getChildFile (".local/bin/other-tool"), "#!/bin/sh\n");
    write (home.getChildFile (".local/share/other/notes.txt"), "notes");
    // .vst3, .local/bin and .local/share exist before the install, and .lv2 and .local/lib do not.
    // For the listing to match afterwards, uninstall must remove the folders the install created
    // and keep the ones that were already there.
    const auto before = listing (home);

    ASSERT_EQ (run (fromBuilt).exitCode, 0);
    // A second install before uninstalling checks that repeated installs do not leave anything
    // behind that uninstall misses.
    ASSERT_EQ (run (fromBuilt).exitCode, 0);
    auto result = run ("--uninstall");
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_EQ (listing (home), before) << result.output;

    // A second uninstall must still succeed, say there is nothing to do, and change nothing.
    result = run ("--uninstall");
    EXPECT_EQ (result.exitCode, 0);
    EXPECT_TRUE (result.output.contains ("Nothing to uninstall")) << result.output;
    EXPECT_EQ (listing (home), before);
}

TEST_F (Install, ForEveryoneUnderAPrefixAndBackOut)
{
    // The space in the prefix checks that the script quotes its paths.
    const auto prefix = root.getChildFile ("usr local");
    write (prefix.getChildFile ("bin/other-tool"), "#!/bin/sh\n");
    write (prefix.getChildFile ("lib/lv2/Other.lv2/manifest.ttl"), "");
    const auto prefixBefore = listing (prefix);

    auto result = run (fromBuilt + " --system --prefix " + quoted (prefix.getFullPathName()));
    ASSERT_EQ (result.exitCode, 0) << result.output;
    expectInstalled (systemPlaces (prefix));
    // A system install must not create anything in the home folder, not even empty folders.
    EXPECT_EQ (listing (home), std::vector<std::string>()); // the home folder is not touched

    // Without --system, the user's (empty) install is what uninstall looks at.
    result = run ("--uninstall");
    EXPECT_TRUE (result.output.contains ("Nothing to uninstall")) << result.output;
    // The user-level uninstall must not touch the system install.
    EXPECT_TRUE (systemPlaces (prefix).vst3.isDirectory());

    result = run (fromBuilt + " --system --prefix " + quoted (prefix.getFullPathName()) + " --uninstall");
    ASSERT_EQ (result.exitCode, 0) << result.output;
    // The prefix's own lib/lv2 and bin, with their other entries, stay. Every folder the install
    // added under the prefix must be gone.
    EXPECT_EQ (listing (prefix), prefixBefore) << result.output;
}

TEST_F (Install, StopsBeforeInstallingAnythingWhenABuiltPartIsMissing)
{
    // Folders of artefacts that lack one part: the others link to the real ones.
    const std::vector<std::pair<const char*, std::vector<const char*>>> cases = {
        { "nothing built", {} },
        { "no Standalone", { "VST3", "LV2" } },
        { "no LV2", { "VST3", "Standalone" } },
        { "no VST3", { "LV2", "Standalone" } },
    };
    // All cases share one home folder, and each must leave it empty. An earlier case's leftovers
    // would therefore make a later case fail instead of hiding it.
    for (const auto& [name, present] : cases)
    {
        SCOPED_TRACE (name);
        const auto from = root.getChildFile (name);
        ASSERT_TRUE (from.createDirectory());
        // Symbolic links make each fake artefacts folder without copying the bundles. Only the
        // parts listed for the case are present.
        for (const auto* part : present)
            ASSERT_TRUE (artefacts.getChildFile (part).createSymbolicLink (from.getChildFile (part), false));

        const auto result = run ("--from " + quoted (from.getFullPathName()));
        EXPECT_NE (result.exitCode, 0);
        EXPECT_TRUE (result.output.contains ("Build first: bash scripts/build.sh")) << result.output;
        EXPECT_EQ (listing (home), std::vector<std::string>());
    }

    // Without --from, the bundles are looked for in the build tree.
    const auto emptyTree = root.getChildFile ("empty build");
    ASSERT_TRUE (emptyTree.createDirectory());
    // With no --from, VANTOLI_BUILD_DIR is where the script looks for the bundles. The expected
    // message names the VST3 bundle's path under that tree.
    const auto result = run ("", "VANTOLI_BUILD_DIR=" + quoted (emptyTree.getFullPathName()));
    EXPECT_NE (result.exitCode, 0);
    EXPECT_TRUE (result.output.contains ("install: " + emptyTree.getChildFile ("source/Vantoli_artefacts/Release/VST3/Vantoli.vst3").getFullPathName()
                                         + " is missing. Build first: bash scripts/build.sh"))
        << result.output;
    EXPECT_EQ (listing (home), std::vector<std::string>());
}
