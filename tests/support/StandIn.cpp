#include "StandIn.h"

#include <httplib.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vantoli::test
{
namespace
{
constexpr int startTimeoutMs = 10000;
constexpr int stopTimeoutMs = 5000;
constexpr const char* listeningPrefix = "t3k-standin listening on http://127.0.0.1:";
} // namespace

// The child, and everything it writes to stdout and stderr (one pipe for both).
struct StandIn::Process
{
    pid_t pid = -1;
    int outputFd = -1;
    std::thread drain;
    mutable std::mutex textLock;
    std::string text;

    ~Process() { stop(); }

    bool launch (const std::vector<std::string>& arguments, juce::String& error)
    {
        std::vector<char*> argv;
        for (const auto& a : arguments)
            argv.push_back (const_cast<char*> (a.c_str()));
        argv.push_back (nullptr);

        int fds[2];
        if (pipe (fds) != 0)
        {
            error = "pipe failed: " + juce::String (strerror (errno));
            return false;
        }
        fcntl (fds[0], F_SETFD, FD_CLOEXEC);
        fcntl (fds[1], F_SETFD, FD_CLOEXEC);

        pid = fork();
        if (pid == 0)
        {
            dup2 (fds[1], STDOUT_FILENO);
            dup2 (fds[1], STDERR_FILENO);
            execv (argv[0], argv.data());
            _exit (127);
        }
        close (fds[1]);
        outputFd = fds[0];
        if (pid < 0)
        {
            error = "fork failed: " + juce::String (strerror (errno));
            return false;
        }
        return true;
    }

    // Reads until a complete "listening" line has arrived; its port, or 0 with error set.
    int waitForListening (juce::String& error)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (startTimeoutMs);
        for (;;)
        {
            if (const int port = portInOutput(); port > 0)
                return port;

            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
            {
                error = "no listening line within 10 s";
                return 0;
            }
            pollfd p { outputFd, POLLIN, 0 };
            const int ready = poll (&p, 1, (int) left.count());
            if (ready < 0 && errno != EINTR)
            {
                error = "poll failed: " + juce::String (strerror (errno));
                return 0;
            }
            if (ready <= 0)
                continue;
            if (! readSome())
            {
                error = "the program ended before listening";
                return 0;
            }
        }
    }

    // Keeps the pipe empty so that the program never blocks on a write.
    void startDraining()
    {
        drain = std::thread ([this] { while (readSome()) {} });
    }

    bool readSome()
    {
        char buffer[4096];
        for (;;)
        {
            const auto n = read (outputFd, buffer, sizeof (buffer));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            const std::lock_guard<std::mutex> guard (textLock);
            text.append (buffer, (size_t) n);
            return true;
        }
    }

    std::string output() const
    {
        const std::lock_guard<std::mutex> guard (textLock);
        return text;
    }

    int portInOutput() const
    {
        const auto all = output();
        for (size_t start = 0; start < all.size();)
        {
            const auto end = all.find ('\n', start);
            if (end == std::string::npos)
                break;
            const auto line = all.substr (start, end - start);
            if (line.rfind (listeningPrefix, 0) == 0)
                return juce::String (line.substr (std::strlen (listeningPrefix))).getIntValue();
            start = end + 1;
        }
        return 0;
    }

    void stop()
    {
        if (pid > 0)
        {
            kill (pid, SIGTERM);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (stopTimeoutMs);
            bool reaped = false;
            while (! reaped && std::chrono::steady_clock::now() < deadline)
            {
                const auto result = waitpid (pid, nullptr, WNOHANG);
                reaped = result == pid || (result < 0 && errno != EINTR);
                if (! reaped)
                    std::this_thread::sleep_for (std::chrono::milliseconds (10));
            }
            if (! reaped)
            {
                kill (pid, SIGKILL);
                while (waitpid (pid, nullptr, 0) < 0 && errno == EINTR) {}
            }
            pid = -1;
        }
        if (drain.joinable())
            drain.join();
        if (outputFd >= 0)
            close (outputFd);
        outputFd = -1;
    }
};

StandIn::StandIn (const juce::StringArray& extraArguments)
{
    // CMake writes NODE_EXECUTABLE-NOTFOUND when there is no node; juce::File wants absolute paths.
    if (! juce::File::isAbsolutePath (VANTOLI_NODE) || ! juce::File (VANTOLI_NODE).existsAsFile())
    {
        failure = "node was not found when the tests were configured (" + juce::String (VANTOLI_NODE) + ")";
        return;
    }
    const juce::File node (VANTOLI_NODE);
    const juce::File script (VANTOLI_STANDIN_SCRIPT);
    if (! script.existsAsFile())
    {
        failure = "the stand-in script is missing: " + script.getFullPathName();
        return;
    }

    std::vector<std::string> arguments { node.getFullPathName().toStdString(), script.getFullPathName().toStdString(),
                                         "--port", "0", "--parent-pid", std::to_string (getpid()) };
    for (const auto& a : extraArguments)
        arguments.push_back (a.toStdString());

    process = std::make_unique<Process>();
    juce::String error;
    if (process->launch (arguments, error))
        listeningPort = process->waitForListening (error);
    if (listeningPort > 0)
    {
        process->startDraining();
        return;
    }
    process->stop();
    failure = "the TONE3000 stand-in did not start: " + error + "\n--- its output ---\n"
              + juce::String (process->output());
}

StandIn::~StandIn() = default;

::testing::AssertionResult StandIn::started() const
{
    if (listeningPort > 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << failure;
}

int StandIn::port() const { return listeningPort; }
int StandIn::processId() const { return process != nullptr ? (int) process->pid : -1; }
juce::String StandIn::origin() const { return "http://127.0.0.1:" + juce::String (listeningPort); }
juce::String StandIn::apiBase() const { return origin() + "/api/v1"; }
juce::String StandIn::output() const { return process != nullptr ? juce::String (process->output()) : juce::String(); }

namespace
{
httplib::Client controlClient (int port)
{
    httplib::Client client ("127.0.0.1", port);
    client.set_connection_timeout (5);
    client.set_read_timeout (5);
    return client;
}

bool isSuccess (const httplib::Result& result)
{
    return result && result->status >= 200 && result->status < 300;
}
} // namespace

bool StandIn::control (const juce::var& newSettings)
{
    if (listeningPort <= 0)
        return false;
    auto client = controlClient (listeningPort);
    return isSuccess (client.Post ("/__control", juce::JSON::toString (newSettings, true).toStdString(), "application/json"));
}

bool StandIn::reset()
{
    if (listeningPort <= 0)
        return false;
    auto client = controlClient (listeningPort);
    return isSuccess (client.Post ("/__control/reset"));
}

bool StandIn::expireTokens()
{
    if (listeningPort <= 0)
        return false;
    auto client = controlClient (listeningPort);
    return isSuccess (client.Post ("/__control/expire-tokens"));
}

juce::var StandIn::requests()
{
    if (listeningPort <= 0)
        return {};
    auto client = controlClient (listeningPort);
    const auto result = client.Get ("/__control/requests");
    if (! isSuccess (result))
        return {};
    auto parsed = juce::JSON::parse (juce::String::fromUTF8 (result->body.data(), (int) result->body.size()));
    return parsed.isArray() ? parsed : juce::var();
}

juce::var settings (const juce::Identifier& key, const juce::var& value)
{
    auto* object = new juce::DynamicObject();
    object->setProperty (key, value);
    return juce::var (object);
}
} // namespace vantoli::test
