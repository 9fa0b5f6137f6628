#include "StandIn.h"

#include <chrono>

#include <unistd.h>

#include <httplib.h>

namespace vantoli::test
{
namespace
{
constexpr auto startTimeout = std::chrono::seconds (10);
const juce::String listeningPrefix = "t3k-standin listening on http://127.0.0.1:";
const juce::String tlsPrefix = "t3k-standin tls on https://127.0.0.1:";

// The port of the first complete line of the output that starts with `prefix`, or 0.
int announcedPort (const juce::String& output, const juce::String& prefix)
{
    // Only lines already ended by a newline are searched. A line still being written, for example
    // the prefix followed by "80" of an eventual 8080, is never read early.
    const auto endOfLastLine = output.lastIndexOfChar ('\n');
    if (endOfLastLine < 0)
        return 0;
    for (const auto& line : juce::StringArray::fromLines (output.substring (0, endOfLastLine)))
        if (line.startsWith (prefix))
            return juce::jlimit (0, 65535, line.fromFirstOccurrenceOf (prefix, false, false).getIntValue());
    return 0;
}

int listeningPort (const juce::String& output) { return announcedPort (output, listeningPrefix); }
} // namespace

StandIn::StandIn() : StandIn (Options {})
{
}

StandIn::StandIn (const Options& options)
{
    const juce::String node = VANTOLI_NODE;
    if (node.isEmpty())
    {
        problem = "node was not found when the build was configured";
        return;
    }

    const auto script = options.script == juce::File() ? juce::File (VANTOLI_STANDIN_SCRIPT) : options.script;
    juce::StringArray arguments { node, script.getFullPathName(), "--port", "0",
                                  "--parent-pid", juce::String ((int) getpid()) };
    if (options.clientId.isNotEmpty())
        arguments.addArray ({ "--client-id", options.clientId });
    if (options.modelFile != juce::File())
        arguments.addArray ({ "--model-file", options.modelFile.getFullPathName() });
    if (options.irFile != juce::File())
        arguments.addArray ({ "--ir-file", options.irFile.getFullPathName() });
    if (options.tls)
        arguments.addArray ({ "--tls-cert", certificateFile().getFullPathName(), "--tls-key",
                              certificateFile().getSiblingFile ("loopback.key").getFullPathName() });

    if (! child.start (arguments, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        problem = "could not start " + arguments.joinIntoString (" ");
        return;
    }
    // The reader must start before the wait below, because the port is known only from the output
    // it collects.
    reader = std::thread ([this] { readOutput(); });

    std::unique_lock<std::mutex> guard (lock);
    // True when the predicate held, meaning the output ended or a port appeared; false means the
    // 10 s ran out.
    const auto endedOrListening = outputChanged.wait_for (guard, startTimeout, [this] {
        return outputEnded || listeningPort (output) > 0;
    });
    port = listeningPort (output);
    // The https port is read only once, here, so it stays 0 unless its line was already complete
    // at this point.
    securePort = announcedPort (output, tlsPrefix);
    if (port > 0)
        return;

    problem = (endedOrListening ? "the stand-in exited before listening" : "the stand-in did not listen within 10 s")
              + juce::String ("; its output:\n") + output;
    // The lock is released before stop(), because stop joins the reader, and the reader needs this
    // lock to append output.
    guard.unlock();
    stop();
}

StandIn::~StandIn()
{
    stop();
}

// Runs on `reader` until the child's output ends, which is when the child is gone:
// the pipe must be drained for as long as the child may write to it. One byte at a
// time, because readProcessOutput is an fread, which waits until the whole request is
// filled: a larger buffer would hold back the "listening" line.
void StandIn::readOutput()
{
    for (;;)
    {
        char buffer[1];
        const auto count = child.readProcessOutput (buffer, 1);
        // The lock is taken only after the read returns, so a blocked read never holds it. A count
        // of 0 or less means the pipe has closed.
        std::lock_guard<std::mutex> guard (lock);
        if (count <= 0)
        {
            outputEnded = true;
            outputChanged.notify_all();
            return;
        }
        output += juce::String::fromUTF8 (buffer, 1);
        outputChanged.notify_all();
    }
}

void StandIn::stop()
{
    // The child is killed first so that the reader's read ends and join can return.
    if (child.isRunning())
        child.kill();
    if (reader.joinable())
        reader.join();
    // isRunning() reaps the killed child, so no zombie outlives the fixture.
    child.waitForProcessToFinish (5000);
    // Clearing the ports makes started() false, so post and requests return early after a stop.
    port = 0;
    securePort = 0;
}

juce::String StandIn::failure() const
{
    std::lock_guard<std::mutex> guard (lock);
    return problem;
}

juce::String StandIn::origin() const
{
    return "http://127.0.0.1:" + juce::String (port);
}

juce::String StandIn::apiBase() const
{
    return origin() + "/api/v1";
}

juce::String StandIn::secureOrigin() const
{
    return securePort > 0 ? "https://127.0.0.1:" + juce::String (securePort) : juce::String();
}

juce::File StandIn::certificateFile()
{
    return juce::File (VANTOLI_STANDIN_TLS_DIR).getChildFile ("loopback.crt");
}

bool StandIn::post (const juce::String& path, const juce::String& json)
{
    if (! started())
        return false;
    httplib::Client client ("127.0.0.1", port);
    client.set_connection_timeout (5);
    client.set_read_timeout (10);
    const auto answer = client.Post (path.toStdString(), json.toStdString(), "application/json");
    return answer && answer->status >= 200 && answer->status < 300;
}

bool StandIn::control (const juce::var& settings)
{
    return post ("/__control", juce::JSON::toString (settings, true));
}

bool StandIn::reset()
{
    return post ("/__control/reset", "{}");
}

bool StandIn::expireTokens()
{
    return post ("/__control/expire-tokens", "{}");
}

juce::var StandIn::requests()
{
    if (! started())
        return {};
    httplib::Client client ("127.0.0.1", port);
    client.set_connection_timeout (5);
    client.set_read_timeout (10);
    const auto answer = client.Get ("/__control/requests");
    if (! answer || answer->status != 200)
        return {};
    const auto log = juce::JSON::parse (juce::String::fromUTF8 (answer->body.data(), (int) answer->body.size()));
    return log.isArray() ? log : juce::var();
}
} // namespace vantoli::test
