#include "BrowserOpener.h"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace vantoli
{
bool openInDefaultBrowser (const juce::String& url)
{
    // xdg-open may run as long as the browser it starts, so a shell starts it in the
    // background and ends at once: nothing is left for this process to wait for, and the
    // browser outlives the host. The address reaches xdg-open as an argument ("$1"); the
    // shell never reads it as a command.
    const std::string address = url.toStdString();
    char* const arguments[] = { const_cast<char*> ("sh"), const_cast<char*> ("-c"),
                                const_cast<char*> ("command -v xdg-open >/dev/null 2>&1 || exit 127; xdg-open \"$1\" >/dev/null 2>&1 &"),
                                const_cast<char*> ("sh"), const_cast<char*> (address.c_str()), nullptr };
    pid_t shell = 0;
    if (posix_spawn (&shell, "/bin/sh", nullptr, nullptr, arguments, environ) != 0)
        return false;
    int status = 0;
    while (waitpid (shell, &status, 0) < 0 && errno == EINTR)
    {
    }
    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}
} // namespace vantoli
