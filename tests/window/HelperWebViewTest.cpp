// The window's page in our own web-view program (vantoli-webview), embedded over XEmbed,
// under a virtual X display: it shows the page, ends with the editor, and gives way to the
// panel whenever it cannot show the page.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <signal.h>
#include <unistd.h>

#include "PluginProcessor.h"
#include "ProtocolFixtures.h"
#include "ScopedEnvironment.h"
#include "VantoliEditor.h"

using namespace vantoli;
using vantoli::testing::ScopedEnvironment;

namespace
{
// Path of the web-view program, given by the VANTOLI_WEBVIEW_PROGRAM macro.
// IsFoundBesideTheBinaryUnlessNamed checks that the file exists.
const juce::File builtProgram { VANTOLI_WEBVIEW_PROGRAM };

// kill with signal 0 sends nothing and only tests for the process, and ESRCH means no such
// process. An unreaped child still exists, so this stays false until its parent has waited for it.
// A pid of zero or less is never reported gone.
bool processIsGone (int pid) { return pid > 0 && kill (pid, 0) != 0 && errno == ESRCH; }

// Checks the condition before each pump, so a condition that is already true returns at once.
// Otherwise it pumps messages in 20 ms slices and returns false once the deadline has passed.
template <typename Condition>
bool pumpUntil (Condition condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        vantoli::testing::pumpMessages (20);
    }
    return true;
}

HelperWebView* helperViewOf (VantoliEditor& editor)
{
    // Searches only direct children and returns nullptr when the editor holds no HelperWebView.
    for (auto* child : editor.getChildren())
        if (auto* view = dynamic_cast<HelperWebView*> (child))
            return view;
    return nullptr;
}

// A stand-in for the program: a shell script with the given body.
juce::File fakeProgram (const juce::String& body)
{
    // The temp file is a fresh name that replaceWithText creates. Unix line ends keep the shebang
    // line readable to the kernel, and the caller deletes the file afterwards.
    const auto file = juce::File::createTempFile ("fake-webview");
    file.replaceWithText ("#!/bin/sh\n" + body + "\n", false, false, "\n");
    file.setExecutePermission (true);
    return file;
}

// Only DISPLAY counts, because the embedding runs over X.
bool hasDisplay() { return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty(); }
} // namespace

TEST (HelperWebView, ShowsThePageThenEndsWithTheEditorLeavingNoProcess)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";
    // Kept outside the block so the process can still be checked after the editor is destroyed.
    int pid = 0;
    {
        vantoli::testing::CountingProcessor processor;
        VantoliEditor editor (processor, processor);
        auto* view = helperViewOf (editor);
        ASSERT_NE (view, nullptr);
        vantoli::testing::pumpMessages (200);
        EXPECT_EQ (view->getHelperProcessId(), 0) << "nothing starts before the editor is on screen";

        // Putting the editor on screen is what starts the program.
        editor.addToDesktop (0);
        editor.setVisible (true);
        ASSERT_TRUE (pumpUntil ([&] { return view->getHelperProcessId() > 0; }, 2000));
        pid = view->getHelperProcessId();
        ASSERT_TRUE (pumpUntil ([&] { return editor.getSession().getProtocol().isPageReady(); }, 30000))
            << "the page never said ready";
        EXPECT_TRUE (view->isEmbedded());
        EXPECT_EQ (editor.getFallbackPanel(), nullptr);
    }
    EXPECT_TRUE (processIsGone (pid)) << "the program outlived its editor, or was not reaped";
}

// Children of this process with the window program's name.
juce::StringArray windowProgramsOfThisProcess()
{
    juce::StringArray found;
    // Each /proc/<pid>/stat reads 'pid (name) state ppid ...'. Taking the text after the last ')'
    // copes with names that hold spaces or parentheses. After trimming, the first word is the
    // state and the next is the parent's pid, which getIntValue reads from its leading digits.
    // Entries with no stat file read as empty and never match.
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        const auto afterName = stat.fromLastOccurrenceOf (")", false, false).trim();
        if (stat.contains ("(vantoli-webview)") && afterName.fromFirstOccurrenceOf (" ", false, false).getIntValue() == getpid())
            found.add (entry.getFile().getFileName());
    }
    return found;
}

long residentKilobytes()
{
    const auto status = juce::File ("/proc/self/status").loadFileAsString();
    // The line reads like 'VmRSS:   12345 kB', and getLargeIntValue takes only the leading digits,
    // so the result is in kilobytes.
    return status.fromFirstOccurrenceOf ("VmRSS:", false, false).trim().getLargeIntValue();
}

TEST (HelperWebView, OpenedAndClosedTenTimesLeavesNothingBehind)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";
    vantoli::testing::CountingProcessor processor;
    std::vector<double> readyMs;
    long firstRss = 0;
    for (int round = 0; round < 10; ++round)
    {
        {
            VantoliEditor editor (processor, processor);
            const auto opened = juce::Time::getMillisecondCounterHiRes();
            editor.addToDesktop (0);
            editor.setVisible (true);
            ASSERT_TRUE (pumpUntil ([&] { return editor.getSession().getProtocol().isPageReady(); }, 30000)) << "round " << round;
            readyMs.push_back (juce::Time::getMillisecondCounterHiRes() - opened);
        }
        EXPECT_TRUE (windowProgramsOfThisProcess().isEmpty()) << "round " << round;
        // Memory is measured from after the first round, so one-time start-up costs do not count
        // as growth.
        if (round == 0)
            firstRss = residentKilobytes();
    }
    std::sort (readyMs.begin(), readyMs.end());
    // readyMs[5] is the upper of the two middle values of ten. The limit of 64 * 1024 kB is 64 MB
    // across the nine later windows.
    const auto growth = residentKilobytes() - firstRss;
    std::cout << "editor on screen to page ready, median of 10: " << readyMs[5] << " ms; resident memory after "
              << "the first window and after the tenth: +" << growth / 1024 << " MB\n";
    EXPECT_LT (growth, 64 * 1024) << "each window leaves memory behind";
}

TEST (HelperWebView, TwoWindowsAtOnceEachShowTheirPage)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";
    vantoli::testing::CountingProcessor first, second;
    // Each editor has its own processor and so its own session, and distinct page addresses show
    // the two servers are not shared.
    VantoliEditor one (first, first), two (second, second);
    for (auto* editor : { &one, &two })
    {
        editor->addToDesktop (0);
        editor->setVisible (true);
    }
    ASSERT_TRUE (pumpUntil ([&] { return one.getSession().getProtocol().isPageReady() && two.getSession().getProtocol().isPageReady(); }, 30000));
    EXPECT_EQ (windowProgramsOfThisProcess().size(), 2);
    EXPECT_NE (one.getSession().getPageUrl(), two.getSession().getPageUrl());
}

TEST (HelperWebView, AProgramKilledWhileShowingGivesWayToThePanel)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";
    vantoli::testing::CountingProcessor processor;
    VantoliEditor editor (processor, processor);
    editor.addToDesktop (0);
    editor.setVisible (true);
    auto* view = helperViewOf (editor);
    ASSERT_NE (view, nullptr);
    // Waits for embedding, not just a pid, so the kill hits a program that is showing the page.
    ASSERT_TRUE (pumpUntil ([&] { return view->isEmbedded(); }, 20000));
    const int pid = view->getHelperProcessId();

    kill (pid, SIGKILL);
    ASSERT_TRUE (pumpUntil ([&] { return editor.getFallbackPanel() != nullptr; }, 5000));
    // SIGKILL is signal 9, which the reason reports. processIsGone confirms the editor reaped the
    // killed child.
    EXPECT_EQ (editor.getFallbackPanel()->getMissingText(), "The web view program stopped (signal 9).");
    EXPECT_FALSE (editor.hasWebView());
    EXPECT_TRUE (processIsGone (pid));
}

TEST (HelperWebView, AProgramThatCannotShowThePageGivesWayWithTheReason)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";
    struct Case
    {
        const char* what;
        juce::String body;
        juce::String why, installCommand;
    };
    const Case cases[] = {
        { "libraries missing", "exit 127", "The web view needs GTK 3 and WebKitGTK 4.0, and they are not installed.",
          "sudo apt install libgtk-3-0 libwebkit2gtk-4.0-37" },
        { "ends at once", "exit 3", "The web view program ended (exit status 3).", {} },
        { "a window id that is no number", "echo 'plug 12abc'; exec sleep 30", "The web view program wrote something unexpected.", {} },
        { "endless output without a line end", "exec tr -d '\\n' < /dev/zero", "The web view program wrote something unexpected.", {} },
        { "closes its output and stays", "exec >&-; exec sleep 30", "The web view program closed its output.", {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto program = fakeProgram (c.body);
        // The (none) sentinel tells a callback that never ran apart from one that passed an empty
        // install command.
        juce::String why = "(none)", installCommand = "(none)";
        HelperWebView::Callbacks callbacks;
        callbacks.failed = [&] (const juce::String& w, const juce::String& command) { why = w; installCommand = command; };
        int pid = 0;
        {
            HelperWebView view (program, "http://127.0.0.1:9/", std::move (callbacks));
            view.setBounds (0, 0, 300, 200);
            view.addToDesktop (0);
            view.setVisible (true);
            // A script that exits at once may fail before any pid is seen, so either outcome ends
            // this first wait. The pid can then be 0, which the reaping check below accepts.
            ASSERT_TRUE (pumpUntil ([&] { return view.getHelperProcessId() > 0 || why != "(none)"; }, 2000));
            pid = view.getHelperProcessId();
            ASSERT_TRUE (pumpUntil ([&] { return why != "(none)"; }, 5000));
            // After failing, the view no longer reports a helper process.
            EXPECT_EQ (view.getHelperProcessId(), 0);
        }
        EXPECT_EQ (why, c.why);
        EXPECT_EQ (installCommand, c.installCommand);
        EXPECT_TRUE (pid == 0 || processIsGone (pid)) << "not reaped";
        program.deleteFile();
    }
}

TEST (HelperWebView, AMissingProgramShowsThePanelAtOnce)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";
    // A named program that does not exist leads straight to the panel, whose text quotes the path.
    ScopedEnvironment missing ("VANTOLI_WEBVIEW_HELPER", "/nonexistent/vantoli-webview");
    vantoli::testing::CountingProcessor processor;
    VantoliEditor editor (processor, processor);
    EXPECT_FALSE (editor.hasWebView());
    ASSERT_NE (editor.getFallbackPanel(), nullptr);
    EXPECT_TRUE (editor.getFallbackPanel()->getMissingText().contains ("/nonexistent/vantoli-webview"))
        << editor.getFallbackPanel()->getMissingText();
}

TEST (HelperWebView, IsFoundBesideTheBinaryUnlessNamed)
{
    // When the variable is unset, the program is looked for beside the running executable.
    ScopedEnvironment unset ("VANTOLI_WEBVIEW_HELPER", nullptr);
    EXPECT_EQ (webViewHelperBesideThisBinary(),
               juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("vantoli-webview"));
    // A relative name gives an empty File rather than any search.
    ScopedEnvironment relative ("VANTOLI_WEBVIEW_HELPER", "vantoli-webview");
    EXPECT_EQ (webViewHelperBesideThisBinary(), juce::File()) << "never looked up relative to the working folder or PATH";
    EXPECT_TRUE (builtProgram.existsAsFile());
}
