#pragma once

#include <gtest/gtest.h>

#include "StandIn.h"
#include "TempFolder.h"
#include "Tone3000Client.h"

namespace vantoli::test
{
// A settings object with one key, for StandIn::control.
inline juce::var settings (const juce::Identifier& key, const juce::var& value)
{
    auto* object = new juce::DynamicObject();
    object->setProperty (key, value);
    return object;
}

// The file's bytes.
inline juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    (void) file.loadFileAsData (bytes);
    return bytes;
}

inline constexpr const char* standInClientId = "test-client-id-0000000000000000000000000";

// A client talking to a fresh stand-in of the service, with its token file in a fresh
// folder.
struct ClientFixture : ::testing::Test
{
    StandIn service;
    TempFolder folder;
    std::unique_ptr<Tone3000Client> client;

    void SetUp() override
    {
        ASSERT_TRUE (service.started()) << service.failure();
        client = makeClient();
    }

    std::unique_ptr<Tone3000Client> makeClient (const juce::String& clientId = standInClientId)
    {
        return std::make_unique<Tone3000Client> (ServiceConfig { service.origin(), clientId }, TokenStore (tokenFile()));
    }

    juce::File tokenFile() const { return folder.file ("auth.dat"); }

    // Signs in through the stand-in's pages as a browser would.
    Tone3000Client::AuthResult signIn()
    {
        const auto started = client->startSignIn();
        EXPECT_TRUE (started.error.isEmpty()) << started.error;
        return client->completeSignIn (started.challenge, followToRedirect (started.challenge.authorizeUrl,
                                                                            started.challenge.redirectUri));
    }

    // The logged requests whose path starts with this text.
    juce::Array<juce::var> requestsTo (const juce::String& pathStart)
    {
        juce::Array<juce::var> found;
        const auto log = service.requests();
        if (const auto* all = log.getArray())
            for (const auto& r : *all)
                if (r["path"].toString().startsWith (pathStart))
                    found.add (r);
        return found;
    }

    int grantsOf (const juce::String& grantType)
    {
        int n = 0;
        for (const auto& r : requestsTo ("/api/v1/oauth/token"))
            n += r["body"].toString().contains ("grant_type=" + grantType) ? 1 : 0;
        return n;
    }
};
} // namespace vantoli::test
