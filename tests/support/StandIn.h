#pragma once

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <memory>

namespace vantoli::test
{
// The stand-in of the TONE3000 service (tools/t3k-standin/standin.js) as a child
// process on a free loopback port, for the length of a test:
//
//     StandIn standIn;
//     ASSERT_TRUE (standIn.started());
//     client.setApiBase (standIn.apiBase());
//     standIn.control (settings ("download", "short"));
//
// The constructor waits up to 10 s for the program's "listening" line; started()
// then says why it failed, with everything the program printed. The child is told
// our process id, so it also ends when the test binary dies without cleaning up.
// The destructor stops it and waits for it to be gone.
class StandIn
{
public:
    // extraArguments go to the program as they are, e.g. { "--model-file", path }.
    explicit StandIn (const juce::StringArray& extraArguments = {});
    ~StandIn();

    StandIn (const StandIn&) = delete;
    StandIn& operator= (const StandIn&) = delete;

    ::testing::AssertionResult started() const;

    int port() const;
    int processId() const;
    juce::String origin() const;   // "http://127.0.0.1:PORT"
    juce::String apiBase() const;  // origin() + "/api/v1"
    juce::String output() const;   // what the program wrote to stdout and stderr so far

    // POST /__control with the settings as a JSON object; true on a 2xx answer.
    bool control (const juce::var& settings);
    bool reset();
    bool expireTokens();
    // GET /__control/requests: an array of { method, path, authorization, body }, or
    // a void var when the call failed.
    juce::var requests();

private:
    struct Process;
    std::unique_ptr<Process> process;
    juce::String failure;
    int listeningPort = 0;
};

// A settings object with one key, for control().
juce::var settings (const juce::Identifier& key, const juce::var& value);
} // namespace vantoli::test
