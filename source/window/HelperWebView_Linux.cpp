#include "HelperWebView.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vantoli
{
namespace
{
constexpr int pollWhileStartingMs = 20, pollWhileShowingMs = 200, startTimeoutMs = 10000;
constexpr size_t maxPendingBytes = 64 * 1024;
constexpr int outputClosedGraceMs = 1000; // a program that closed its output but lives on

// The host's environment, with GDK told to draw at scale 1: the page's zoom carries the
// editor's scale instead, so WebKit draws at the editor's size, not at its own guess.
std::vector<std::string> helperEnvironment()
{
    std::vector<std::string> result;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    {
        const std::string text (*entry);
        if (text.rfind ("GDK_SCALE=", 0) != 0 && text.rfind ("GDK_DPI_SCALE=", 0) != 0)
            result.push_back (text);
    }
    result.emplace_back ("GDK_SCALE=1");
    result.emplace_back ("GDK_DPI_SCALE=1");
    return result;
}

std::vector<char*> pointersTo (std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (auto& s : strings)
        pointers.push_back (s.data());
    pointers.push_back (nullptr);
    return pointers;
}

// The dynamic linker's status when the program's libraries are missing.
constexpr int librariesMissingStatus = 127;

juce::String installCommandFor (int status)
{
    return WIFEXITED (status) && WEXITSTATUS (status) == librariesMissingStatus
               ? "sudo apt install libgtk-3-0 libwebkit2gtk-4.0-37"
               : juce::String();
}

juce::String describeEnd (int status)
{
    if (WIFEXITED (status) && WEXITSTATUS (status) == librariesMissingStatus)
        return "The web view needs GTK 3 and WebKitGTK 4.0, and they are not installed.";
    if (WIFEXITED (status))
        return "The web view program ended (exit status " + juce::String (WEXITSTATUS (status)) + ").";
    if (WIFSIGNALED (status))
        return "The web view program stopped (signal " + juce::String (WTERMSIG (status)) + ").";
    return "The web view program stopped.";
}
} // namespace

juce::File webViewHelperBesideThisBinary()
{
    const auto overridden = juce::SystemStats::getEnvironmentVariable ("VANTOLI_WEBVIEW_HELPER", {});
    if (overridden.isNotEmpty())
        return juce::File::isAbsolutePath (overridden) ? juce::File (overridden) : juce::File();
    // JUCE finds its "executable" through the dynamic linker: in a plug-in, the plug-in's
    // own binary inside its bundle.
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("vantoli-webview");
}

HelperWebView::HelperWebView (juce::File programFile, juce::String url, Callbacks c)
    : program (std::move (programFile)), pageUrl (std::move (url)), callbacks (std::move (c))
{
    setOpaque (true);
}

HelperWebView::~HelperWebView() { stop(); }

void HelperWebView::resized()
{
    if (embedded != nullptr)
        embedded->setBounds (getLocalBounds());
}

void HelperWebView::startWhenShowing()
{
    if (attempted || ! isShowing() || getPeer() == nullptr)
        return;
    attempted = true;
    if (! start())
        fail ("The web view program could not be started: " + program.getFullPathName());
}

bool HelperWebView::start()
{
    if (! program.existsAsFile())
        return false;

    int toProgram[2] = { -1, -1 }, fromIt[2] = { -1, -1 };
    if (pipe2 (toProgram, O_CLOEXEC) != 0)
        return false;
    if (pipe2 (fromIt, O_CLOEXEC) != 0)
    {
        ::close (toProgram[0]);
        ::close (toProgram[1]);
        return false;
    }

    // The address holds the window's token: it goes through the pipe, not the command line
    // (which every user of the machine can read). Written while this end still holds the
    // read side too, so no SIGPIPE can reach the host; far below the pipe's capacity.
    const auto urlLine = "url " + pageUrl.toStdString() + "\n";
    if (urlLine.size() > 4000 || ::write (toProgram[1], urlLine.data(), urlLine.size()) != (ssize_t) urlLine.size())
    {
        for (const int fd : { toProgram[0], toProgram[1], fromIt[0], fromIt[1] })
            ::close (fd);
        return false;
    }

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init (&files);
    posix_spawn_file_actions_adddup2 (&files, toProgram[0], STDIN_FILENO); // dup2 clears close-on-exec
    posix_spawn_file_actions_adddup2 (&files, fromIt[1], STDOUT_FILENO);

    // Signals the host ignores or blocks stay ignored or blocked across exec: give the
    // program the defaults, so SIGTERM and SIGPIPE mean what they should.
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t all, none;
    sigfillset (&all);
    sigemptyset (&none);
    posix_spawnattr_setsigdefault (&attributes, &all);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    const auto scale = juce::String (juce::Component::getApproximateScaleFactorForComponent (this), 3);
    std::vector<std::string> arguments { program.getFullPathName().toStdString(), "--zoom", scale.toStdString() };
    auto environment = helperEnvironment();
    auto argv = pointersTo (arguments);
    auto envp = pointersTo (environment);

    pid_t pid = 0;
    const int spawned = posix_spawn (&pid, argv[0], &files, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy (&files);
    posix_spawnattr_destroy (&attributes);
    ::close (toProgram[0]);
    ::close (fromIt[1]);
    if (spawned != 0)
    {
        ::close (toProgram[1]);
        ::close (fromIt[0]);
        return false;
    }

    processId = pid;
    lifeline = toProgram[1];
    fromProgram = fromIt[0];
    fcntl (fromProgram, F_SETFL, fcntl (fromProgram, F_GETFL) | O_NONBLOCK);
    startedMs = juce::Time::getMillisecondCounter();
    startTimer (pollWhileStartingMs);
    return true;
}

void HelperWebView::stop()
{
    stopTimer();
    embedded.reset(); // the plug leaves our window before its program goes
    if (lifeline >= 0)
        ::close (std::exchange (lifeline, -1)); // end of input: the program quits
    if (fromProgram >= 0)
        ::close (std::exchange (fromProgram, -1));
    if (processId <= 0)
        return;

    const auto pid = std::exchange (processId, 0);
    int status = 0;
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) exitGraceMs;
    while (waitpid (pid, &status, WNOHANG) == 0)
    {
        if (juce::Time::getMillisecondCounter() >= deadline)
        {
            kill (pid, SIGKILL);
            waitpid (pid, &status, 0);
            return;
        }
        juce::Thread::sleep (2);
    }
}

void HelperWebView::timerCallback()
{
    char buffer[512];
    while (fromProgram >= 0)
    {
        const auto n = ::read (fromProgram, buffer, sizeof buffer);
        if (n > 0)
        {
            pendingOutput.append (buffer, (size_t) n);
            // A program that writes without ever ending a line is not ours to believe.
            if (pendingOutput.size() > maxPendingBytes)
                return fail ("The web view program wrote something unexpected.");
            continue;
        }
        if (n == 0)
        {
            // Its output ends a moment before a dying program can be reaped: the check
            // below tells which it was.
            ::close (std::exchange (fromProgram, -1));
            outputClosedMs = juce::Time::getMillisecondCounter();
            startTimer (pollWhileStartingMs);
            break;
        }
        if (errno == EINTR)
            continue;
        break; // nothing more for now
    }

    for (auto end = pendingOutput.find ('\n'); end != std::string::npos; end = pendingOutput.find ('\n'))
    {
        const auto line = juce::String::fromUTF8 (pendingOutput.data(), (int) end).trimEnd();
        pendingOutput.erase (0, end + 1);
        if (! handleLine (line))
            return; // the view failed, and may be gone
    }

    int status = 0;
    if (processId > 0 && waitpid (processId, &status, WNOHANG) == processId)
    {
        processId = 0;
        return fail (describeEnd (status), installCommandFor (status));
    }
    if (fromProgram < 0 && juce::Time::getMillisecondCounter() - outputClosedMs > (juce::uint32) outputClosedGraceMs)
        return fail ("The web view program closed its output.");
    if (embedded == nullptr && juce::Time::getMillisecondCounter() - startedMs > (juce::uint32) startTimeoutMs)
        return fail ("The web view program did not show its window within " + juce::String (startTimeoutMs / 1000) + " seconds.");
}

bool HelperWebView::handleLine (const juce::String& line)
{
    if (line.startsWith ("plug ") && embedded == nullptr)
    {
        const auto window = line.substring (5).trim();
        if (! window.containsOnly ("0123456789") || window.isEmpty() || window.length() > 12)
        {
            fail ("The web view program wrote something unexpected.");
            return false;
        }
        embedded = std::make_unique<juce::XEmbedComponent> ((unsigned long) window.getLargeIntValue(), true, false);
        addAndMakeVisible (*embedded);
        embedded->setBounds (getLocalBounds());
        startTimer (pollWhileShowingMs);
    }
    else if (line.startsWith ("open "))
    {
        const auto url = line.substring (5).trim();
        if ((url.startsWith ("https://") || url.startsWith ("http://")) && callbacks.openExternal)
            callbacks.openExternal (url);
    }
    return true;
}

void HelperWebView::fail (const juce::String& why, const juce::String& installCommand)
{
    stop();
    // Last: the editor may replace this view from inside the callback.
    if (auto failed = std::move (callbacks.failed))
        failed (why, installCommand);
}
} // namespace vantoli
