/*
 * Exercises StandIn, a local service that the fixture starts as a child program on a loopback
 * origin. The tests reach it over plain HTTP with httplib and, for TLS, through http::perform.
 * They cover the catalogue search reply, control settings that change later replies, the request
 * log, reset and token expiry, the client id and model file passed in Options, shutdown when the
 * fixture is destroyed, a startup failure reported with the child's output, and a second https
 * origin that shares state with the first. The helpers get and signIn fetch one step at a time, so
 * each 302 and its Location can be checked.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include "Http.h"
#include "Pkce.h"
#include "StandIn.h"

namespace vantoli::test
{
namespace
{
httplib::Result get (const juce::String& origin, const std::string& path)
{
    httplib::Client client (origin.toStdString());
    client.set_connection_timeout (5);
    client.set_read_timeout (10);
    return client.Get (path);
}

// The sign-in a client does, step by step without following redirects: the access token.
juce::String signIn (const StandIn& standIn, const juce::String& clientId)
{
    // Nothing is ever sent to this address. The code is read from the Location header of the
    // consent redirect, so only the text of the URI matters, and it must be the same in the
    // authorize request and the token request.
    const juce::String redirectUri = "http://127.0.0.1:9/callback";
    const auto verifier = pkce::randomToken (32);
    const auto authorize = get (standIn.origin(),
                                ("/api/v1/oauth/authorize?response_type=code&code_challenge_method=S256&state=s1"
                                 "&client_id=" + clientId + "&redirect_uri=" + juce::URL::addEscapeChars (redirectUri, true)
                                 + "&code_challenge=" + pkce::challengeFor (verifier)).toStdString());
    // Any failed step returns an empty string, and callers check for that with isNotEmpty.
    if (! authorize || authorize->status != 302)
        return {};
    const auto consent = get (standIn.origin(), juce::String (authorize->get_header_value ("Location"))
                                                    .fromFirstOccurrenceOf (standIn.origin(), false, false)
                                                    .toStdString());
    if (! consent || consent->status != 302)
        return {};
    const juce::URL callback (juce::String (consent->get_header_value ("Location")));
    // When the callback has no code parameter, indexOf gives -1 and the StringArray lookup yields
    // an empty string. The token request then fails, and signIn returns empty.
    const auto code = callback.getParameterValues()[callback.getParameterNames().indexOf ("code")];

    httplib::Client client (standIn.origin().toStdString());
    // The parameters are sent as a form body. The redirect_uri and client_id must match those used
    // in the authorize request.
    const auto token = client.Post ("/api/v1/oauth/token",
                                    httplib::Params { { "grant_type", "authorization_code" },
                                                      { "code", code.toStdString() },
                                                      { "code_verifier", verifier.toStdString() },
                                                      { "redirect_uri", redirectUri.toStdString() },
                                                      { "client_id", clientId.toStdString() } });
    if (! token || token->status != 200)
        return {};
    // An answer without access_token gives an empty string, the same result as a failed step.
    return juce::JSON::parse (juce::String (token->body))["access_token"].toString();
}
} // namespace

TEST (StandInTest, ServesTheCatalogueOnItsLoopbackOrigin)
{
    StandIn standIn;
    ASSERT_TRUE (standIn.started()) << standIn.failure();
    EXPECT_TRUE (standIn.origin().startsWith ("http://127.0.0.1:"));
    // apiBase is always the origin with "/api/v1" appended.
    EXPECT_EQ (standIn.apiBase(), standIn.origin() + "/api/v1");

    const auto answer = get (standIn.origin(), "/api/v1/tones/search?query=plexi");
    ASSERT_TRUE (answer);
    EXPECT_EQ (answer->status, 200);
    const auto page = juce::JSON::parse (juce::String (answer->body));
    EXPECT_EQ ((int) page["total"], 1);
    EXPECT_EQ (page["data"][0]["title"].toString(), "Plexi Crunch");
    EXPECT_EQ (page["data"][0]["url"].toString(), standIn.origin() + "/tones/t1");
}

TEST (StandInTest, ControlSettingsTakeEffectAndTheRequestLogShowsTheClient)
{
    StandIn standIn;
    ASSERT_TRUE (standIn.started()) << standIn.failure();

    // juce::var takes a reference count on the DynamicObject and so owns it; the raw new is
    // released when the var goes away.
    auto* settings = new juce::DynamicObject();
    settings->setProperty ("fail401", true);
    ASSERT_TRUE (standIn.control (juce::var (settings)));
    // With fail401 set, even an unauthenticated catalogue request is refused.
    EXPECT_EQ (get (standIn.origin(), "/api/v1/tones/trending")->status, 401);

    auto* unknown = new juce::DynamicObject();
    unknown->setProperty ("noSuchSetting", 1);
    EXPECT_FALSE (standIn.control (juce::var (unknown)));

    const auto log = standIn.requests();
    ASSERT_TRUE (log.isArray());
    // Only the catalogue GET is in the log: the two control calls are not recorded as client
    // requests.
    ASSERT_EQ (log.size(), 1);
    EXPECT_EQ (log[0]["method"].toString(), "GET");
    EXPECT_EQ (log[0]["path"].toString(), "/api/v1/tones/trending");
    // A request sent without an Authorization header is logged with an empty string in that field.
    EXPECT_EQ (log[0]["authorization"].toString(), "");

    // reset clears both the log and the settings, so the same trending request answers 200 again.
    ASSERT_TRUE (standIn.reset());
    EXPECT_EQ (standIn.requests().size(), 0);
    EXPECT_EQ (get (standIn.origin(), "/api/v1/tones/trending")->status, 200);
    EXPECT_TRUE (standIn.expireTokens());
}

TEST (StandInTest, ThePassedFilesAndClientIdReachTheProgram)
{
    juce::TemporaryFile model (".nam");
    ASSERT_TRUE (model.getFile().replaceWithText ("{\"version\":\"0.5.0\"}"));
    StandIn::Options options;
    options.clientId = "another-client";
    options.modelFile = model.getFile();
    StandIn standIn (options);
    ASSERT_TRUE (standIn.started()) << standIn.failure();

    // Once another client id is configured, the default one is refused with a 400 and an
    // invalid_client body.
    const auto refused = get (standIn.origin(),
                              "/api/v1/oauth/authorize?client_id=test-client-id-0000000000000000000000000");
    ASSERT_TRUE (refused);
    EXPECT_EQ (refused->status, 400);
    EXPECT_NE (refused->body.find ("invalid_client"), std::string::npos);

    const auto token = signIn (standIn, "another-client");
    ASSERT_TRUE (token.isNotEmpty());
    httplib::Client client (standIn.origin().toStdString());
    // The file is fetched with the bearer token from a full sign-in under the configured client
    // id.
    const auto download = client.Get ("/files/t1-a1.nam", { { "Authorization", "Bearer " + token.toStdString() } });
    ASSERT_TRUE (download);
    EXPECT_EQ (download->body, "{\"version\":\"0.5.0\"}");
}

TEST (StandInTest, TheChildIsGoneAfterTheFixture)
{
    juce::String origin;
    {
        StandIn standIn;
        ASSERT_TRUE (standIn.started()) << standIn.failure();
        origin = standIn.origin();
        // Only the fact that the connection succeeds matters here; the status is not checked.
        ASSERT_TRUE (get (origin, "/redirect/0"));
    }
    const auto afterwards = get (origin, "/redirect/0");
    // After the fixture's scope ends the port no longer answers, so the request fails with a
    // connection error and not an HTTP status.
    EXPECT_FALSE (afterwards);
    EXPECT_EQ (afterwards.error(), httplib::Error::Connection);
}

TEST (StandInTest, AProgramThatNeverListensIsReportedWithItsOutput)
{
    juce::TemporaryFile script (".js");
    // The script prints to both streams and exits with status 3 without ever listening, which is
    // the case the fixture must report.
    ASSERT_TRUE (script.getFile().replaceWithText ("console.log('starting');\n"
                                                   "console.error('no port for you');\n"
                                                   "process.exit(3);\n"));
    StandIn::Options options;
    options.script = script.getFile();
    StandIn standIn (options);
    EXPECT_FALSE (standIn.started());
    // The failure text names the cause and includes what the child wrote to standard error.
    EXPECT_TRUE (standIn.failure().contains ("exited before listening")) << standIn.failure();
    EXPECT_TRUE (standIn.failure().contains ("no port for you")) << standIn.failure();
    // A fixture that did not start refuses control calls and returns a void log rather than an
    // empty array.
    EXPECT_FALSE (standIn.control (juce::var (new juce::DynamicObject())));
    EXPECT_TRUE (standIn.requests().isVoid());
}
} // namespace vantoli::test

namespace vantoli::test
{
TEST (StandInTest, ServesHttpsFromTheSameStateWhenAsked)
{
    StandIn plain;
    ASSERT_TRUE (plain.started()) << plain.failure();
    // Without tls the secure origin stays empty; only Options::tls adds it.
    EXPECT_TRUE (plain.secureOrigin().isEmpty());

    StandIn::Options options;
    options.tls = true;
    StandIn standIn (options);
    ASSERT_TRUE (standIn.started()) << standIn.failure();
    EXPECT_TRUE (standIn.secureOrigin().startsWith ("https://127.0.0.1:"));
    // The https origin listens on its own port, separate from the plain one.
    EXPECT_NE (standIn.secureOrigin().fromLastOccurrenceOf (":", false, false), standIn.origin().fromLastOccurrenceOf (":", false, false));

    // Set over http, answered over https: a real GIF however the address is named.
    auto* settings = new juce::DynamicObject();
    settings->setProperty ("images", "gif");
    ASSERT_TRUE (standIn.control (juce::var (settings)));
    http::Request request;
    request.url = standIn.secureOrigin() + "/images/cover.png";
    request.channel.policy = http::AddressPolicy::forService (standIn.secureOrigin());
    request.channel.certificateAuthorities = StandIn::certificateFile();
    const auto response = http::perform (request);
    ASSERT_EQ (response.status, 200) << response.error;
    // GIF89a is the GIF signature: the images setting chose the format even though the path ends
    // in .png.
    EXPECT_TRUE (response.body.startsWith ("GIF89a"));
    const auto log = standIn.requests();
    // The https request lands in the same log as plain ones, because both origins share one state.
    ASSERT_EQ (log.size(), 1);
    EXPECT_EQ (log[0]["path"].toString(), "/images/cover.png");

    // A redirect anywhere, with the status asked for.
    const auto redirect = get (standIn.origin(), "/redirect-to?location=%2Fredirect%2F0&status=307");
    ASSERT_TRUE (redirect);
    EXPECT_EQ (redirect->status, 307);
    EXPECT_EQ (redirect->get_header_value ("Location"), "/redirect/0");
}
} // namespace vantoli::test
