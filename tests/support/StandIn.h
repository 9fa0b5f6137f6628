#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <juce_core/juce_core.h>

namespace vantoli::test
{
// The TONE3000 stand-in (tools/t3k-standin/standin.js) as a child process on loopback,
// for the lifetime of this object. Construction waits, at most 10 s, for its
// "listening" line; check started() before use, and print failure() when it did not:
//
//     StandIn standIn;
//     ASSERT_TRUE (standIn.started()) << standIn.failure();
//
// The child is told this process's id, so it also exits when a test binary crashes.
class StandIn
{
public:
    struct Options
    {
        juce::String clientId;   // empty: the stand-in's default client id
        juce::File modelFile;    // bytes of every ".nam" download; default: its own
        juce::File irFile;       // bytes of every ".wav" download; default: its own
        juce::File script;       // default: the stand-in of this source tree
        bool tls = false;        // also listen on https, with the certificate of certificateFile()
    };

    StandIn();
    explicit StandIn (const Options& options);
    ~StandIn();

    bool started() const { return port > 0; }

    // Why the stand-in is not running, with everything the program printed.
    juce::String failure() const;

    juce::String origin() const;    // "http://127.0.0.1:PORT"
    juce::String apiBase() const;   // origin() + "/api/v1"
    // "https://127.0.0.1:PORT" when started with `tls`, else empty: the same stand-in over
    // https, on a port of its own.
    juce::String secureOrigin() const;
    // The self-signed certificate of the https listener, for 127.0.0.1 and localhost: the
    // one authority a client must trust to reach it.
    static juce::File certificateFile();

    // POST /__control with the settings object; true on a 2xx answer.
    bool control (const juce::var& settings);
    // Every default back, tokens, codes and the request log forgotten; true on 2xx.
    bool reset();
    // Every access token handed out so far becomes expired; true on 2xx.
    bool expireTokens();
    // The request log: an array of { method, path, authorization, body }, or a void
    // var when the stand-in cannot be asked.
    juce::var requests();

    StandIn (const StandIn&) = delete;
    StandIn& operator= (const StandIn&) = delete;

private:
    void readOutput();
    void stop();
    bool post (const juce::String& path, const juce::String& json);

    juce::ChildProcess child;
    std::thread reader;
    mutable std::mutex lock;
    std::condition_variable outputChanged;
    juce::String output;
    bool outputEnded = false;
    juce::String problem;
    int port = 0;
    int securePort = 0;
};
} // namespace vantoli::test
