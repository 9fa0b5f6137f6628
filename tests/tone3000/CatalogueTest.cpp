/*
 * Tests the reading of catalogue answers and the catalogue requests against the fake service of
 * test::ClientFixture. They cover how tone fields reach the description file and the page payload,
 * how several browse paths merge, which paths are refused before any request is sent, how captures
 * of all architectures are gathered, and how favourites are listed and changed. service.control
 * switches the fake into failure modes such as fail401, and requestsTo and service.requests show
 * which requests it received, so tests can count calls as well as check results.
 */
#include "CatalogueRequests.h"
#include "CaptureLibrary.h"
#include "CataloguePayloads.h"
#include "CatalogueReading.h"
#include "ClientFixture.h"
#include "ImageCache.h"

namespace vantoli
{
using test::settings;

namespace
{
// Collects the tone ids in result order, so that order and duplicates can be checked.
juce::StringArray idsOf (const juce::Array<T3kTone>& tones)
{
    juce::StringArray ids;
    for (const auto& t : tones)
        ids.add (t.id);
    return ids;
}
} // namespace

using Catalogue = test::ClientFixture;

TEST (ToneFields, EveryFieldOfAnAnswerReachesTheDescriptionAndThePage)
{
    // Every field of the answer has its own value, so each one can be traced to both outputs. The
    // nested user object supplies the creator and the avatar, and makes and tags arrive as objects
    // with a name.
    const auto answer = juce::JSON::parse (R"({"id":"t9","title":"Title","description":"Text","gear":"amp","format":"nam",
        "license":"cc-by","url":"https://x/t9","user":{"username":"ann","avatar_url":"https://x/ann.png"},
        "images":["https://x/t9.png"],"makes":[{"name":"Fender"}],"tags":[{"name":"clean"}],"models_count":5,
        "a1_models_count":1,"a2_models_count":2,"irs_count":3,"downloads_count":40,"favorites_count":7})");
    const auto tone = catalogue::readTone (answer);
    // An empty model and time zero make the description depend only on the tone.
    const auto description = juce::JSON::parse (library::sidecarText (tone, {}, juce::Time (0)));
    const auto page = payloads::tone (tone);

    struct Case { const juce::var* object; const char* key; juce::var expected; };
    // The description keeps the service's key names while the page uses its own, for example id
    // for tone_id, a1Count for a1_models_count and downloads for downloads_count.
    const Case cases[] = {
        { &description, "tone_id", "t9" }, { &description, "title", "Title" }, { &description, "description", "Text" },
        { &description, "gear", "amp" }, { &description, "format", "nam" }, { &description, "license", "cc-by" },
        { &description, "url", "https://x/t9" }, { &description, "creator", "ann" },
        { &description, "creator_avatar_url", "https://x/ann.png" },
        { &page, "id", "t9" }, { &page, "title", "Title" }, { &page, "description", "Text" }, { &page, "gear", "amp" },
        { &page, "format", "nam" }, { &page, "license", "cc-by" }, { &page, "url", "https://x/t9" },
        { &page, "creator", "ann" }, { &page, "modelsCount", 5 }, { &page, "a1Count", 1 }, { &page, "a2Count", 2 },
        { &page, "irsCount", 3 }, { &page, "downloads", 40 }, { &page, "favorites", 7 },
        { &page, "imageUrl", "https://x/t9.png" },
    };
    for (const auto& c : cases)
        EXPECT_EQ ((*c.object)[c.key], c.expected) << c.key;
    EXPECT_EQ (description["images"][0], "https://x/t9.png");
    for (const auto* object : { &description, &page })
    {
        // makes and tags become plain names in both outputs.
        EXPECT_EQ ((*object)["makes"][0], "Fender");
        EXPECT_EQ ((*object)["tags"][0], "clean");
    }
    EXPECT_FALSE (page.getDynamicObject()->hasProperty ("images")) << "the page gets the first image's key instead";
    EXPECT_FALSE (page.getDynamicObject()->hasProperty ("creator_avatar_url"));
}

TEST_F (Catalogue, PathsAreMergedWithEachToneOnce)
{
    // A named list answers as trending does: every tone comes twice.
    const auto one = catalogue::browse (*client, { "/tones/trending?page=1&page_size=24" });
    // The first page of staff-picks repeats the trending tones, so three answers of 24 tones each
    // merge to 48 ids, and total adds up every answer's total.
    const auto both = catalogue::browse (*client, { "/tones/trending?page=1&page_size=24", "/tones/staff-picks?page=2&page_size=24" , "/tones/staff-picks?page=1&page_size=24" });
    ASSERT_EQ (one.tones.size(), 24);
    EXPECT_TRUE (both.error.isEmpty());
    EXPECT_EQ (both.total, 180) << "the totals of every answer";
    EXPECT_EQ (both.totalPages, 3);
    EXPECT_EQ (both.page, 1) << "the first answer's page";
    EXPECT_EQ (idsOf (both.tones).size(), 48);
    // An indexOf of zero shows that the merged list starts with the first path's tones, in their
    // order.
    EXPECT_EQ (idsOf (both.tones).joinIntoString (",").indexOf (idsOf (one.tones).joinIntoString (",")), 0);
    auto ids = idsOf (both.tones);
    ids.removeDuplicates (false);
    EXPECT_EQ (ids.size(), 48);
}

TEST_F (Catalogue, PartialFailureShowsTheResultsAndAllFailingGivesTheLastError)
{
    // One failing path does not become an error while another path gives tones; total then counts
    // only the answer that came.
    const auto partial = catalogue::browse (*client, { "/nowhere", "/tones/trending?page=1" });
    EXPECT_FALSE (partial.tones.isEmpty());
    EXPECT_TRUE (partial.error.isEmpty());
    EXPECT_EQ (partial.total, 60);

    ASSERT_TRUE (service.control (settings ("fail401", true)));
    // When every path fails, the result is empty, carries the last failure's message, and reports
    // page 1 and a total of 0.
    const auto failing = catalogue::browse (*client, { "/nowhere", "/tones/trending?page=1" });
    EXPECT_TRUE (failing.tones.isEmpty());
    EXPECT_EQ (failing.error, "Sign in to TONE3000 to see this.");
    EXPECT_EQ (failing.page, 1);
    EXPECT_EQ (failing.total, 0);
}

TEST_F (Catalogue, APathOutsideTheCatalogueNeverReachesTheService)
{
    // The reset clears the request log, so a count of zero shows that both paths were rejected
    // before sending, "/tones/../" included even though it begins with "/tones/".
    ASSERT_TRUE (service.reset());
    const auto result = catalogue::browse (*client, { "/tones/../oauth/token", "/user" });
    EXPECT_TRUE (result.tones.isEmpty());
    EXPECT_EQ (result.error, "That is not an address of the TONE3000 catalogue.");
    const auto log = service.requests();
    ASSERT_TRUE (log.isArray());
    EXPECT_EQ (log.size(), 0) << juce::JSON::toString (log, true);
}

TEST_F (Catalogue, ToneObjectsCarryArtworkOnlyWhenTheToneHasImages)
{
    const auto result = catalogue::browse (*client, { "/tones/search?query=&page=1&page_size=25" });
    const auto payload = payloads::browseResults (result, false);
    const auto& tones = *payload["tones"].getArray();
    int withImages = 0, without = 0;
    for (const auto& tone : tones)
    {
        const auto* object = tone.getDynamicObject();
        ASSERT_NE (object, nullptr);
        // imageKey and imageUrl are present together or not at all, and the key is
        // ImageCache::keyFor of the address.
        EXPECT_EQ (object->hasProperty ("imageKey"), object->hasProperty ("imageUrl"));
        if (object->hasProperty ("imageUrl"))
        {
            ++withImages;
            EXPECT_EQ (tone["imageKey"].toString(), ImageCache::keyFor (tone["imageUrl"].toString()));
        }
        else
            ++without;
    }
    EXPECT_GT (withImages, 0);
    EXPECT_GT (without, 0);
    EXPECT_EQ (result.artworkUrls.size(), withImages);
    // Keys in their fixed order.
    const auto& first = tones.getFirst().getDynamicObject()->getProperties();
    // Checking positions 0, 8 and 15 pins down the fixed order of the page object's keys.
    EXPECT_EQ (first.getName (0).toString(), "id");
    EXPECT_EQ (first.getName (8).toString(), "makes");
    EXPECT_EQ (first.getName (15).toString(), "favorites");
}

TEST_F (Catalogue, CapturesOfAllArchitecturesAndTheFirstErrorOnlyWhenNoneCame)
{
    // One request goes out per architecture, three in all, each with page_size 300, and the
    // captures come back in architecture order.
    const auto all = catalogue::fetchModels (*client, "t1");
    ASSERT_EQ (all.models.size(), 3);
    EXPECT_EQ (all.models[0].architecture, "1");
    EXPECT_EQ (all.models[2].architecture, "custom");
    EXPECT_EQ (requestsTo ("/api/v1/models?tone_id=t1&page_size=300&architecture=").size(), 3);

    // With architecture 2 failing, the other two answers still give their captures and no error is
    // reported, because an error is shown only when no capture came at all.
    ASSERT_TRUE (service.control (settings ("fail500Architecture", "2")));
    const auto partial = catalogue::fetchModels (*client, "t1");
    EXPECT_EQ (partial.models.size(), 2);
    EXPECT_TRUE (partial.error.isEmpty());

    // fail401 makes all three requests fail, which gives the sign-in message.
    ASSERT_TRUE (service.control (settings ("fail401", true)));
    const auto none = catalogue::fetchModels (*client, "t1");
    EXPECT_TRUE (none.models.isEmpty());
    EXPECT_EQ (none.error, "Sign in to TONE3000 to see this.");

    const auto payload = payloads::modelsResult (all, "t1");
    const auto* sent = payload.getProperty ("models", {}).getArray();
    ASSERT_TRUE (sent != nullptr && sent->size() == 3);
    const auto* first = sent->getReference (0).getDynamicObject();
    ASSERT_NE (first, nullptr);
    // The payload leaves out model_url, so the page never receives the download address, and isIr
    // marks whether a capture is an impulse response.
    EXPECT_FALSE (first->hasProperty ("model_url")) << "the download address stays here";
    EXPECT_EQ (first->getProperty ("isIr"), juce::var (false));
}

TEST_F (Catalogue, ImpulseResponsesAreKnownByTheirDownloadsExtension)
{
    struct Case { const char* url; bool isIr; };
    // The extension of the last path segment decides, with case ignored; neither a folder named
    // "files.wav" nor ".wav" in the query makes an impulse response.
    const Case cases[] = {
        { "https://x/files/cab.WAV?sig=x", true },
        { "https://x/files/cab.wav", true },
        { "https://x/files/cab.FLAC?sig=x", true },
        { "https://x/files/cab.aif", true },
        { "https://x/files/cab.aiff", true },
        { "https://x/files.wav/cab", false },
        { "https://x/files/amp.nam?x=.wav", false },
        { "https://x/files/wav", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (catalogue::isImpulseResponseUrl (c.url), c.isIr) << c.url;
}

TEST_F (Catalogue, FavouritesAreCollectedPageByPage)
{
    juce::Array<juce::var> sixty;
    for (int i = 1; i <= 60; ++i)
        sixty.add ("t" + juce::String (i));
    // Sixty favourites arrive over three requests, so favoriteIds keeps asking for pages until it
    // has every id; once signed out it gives an empty list.
    ASSERT_TRUE (service.control (settings ("favorites", sixty)));
    ASSERT_TRUE (signIn().ok);
    const auto ids = catalogue::favoriteIds (*client);
    EXPECT_EQ (ids.size(), 60);
    EXPECT_EQ (requestsTo ("/api/v1/tones/favorited").size(), 3);

    client->signOut();
    EXPECT_TRUE (catalogue::favoriteIds (*client).isEmpty());
}

TEST_F (Catalogue, ClearingAFavouriteThatIsGoneIsNotAFailure)
{
    ASSERT_TRUE (signIn().ok);
    // reverted tells whether the change was undone, and favorite holds the state that resulted.
    const auto set = catalogue::setFavorite (*client, "t10", true);
    EXPECT_FALSE (set.reverted);
    EXPECT_TRUE (set.favorite);
    EXPECT_FALSE (catalogue::setFavorite (*client, "t10", false).reverted);
    // Clearing a favourite that is already cleared still counts as success, not as a reverted
    // change.
    const auto again = catalogue::setFavorite (*client, "t10", false);
    EXPECT_FALSE (again.reverted) << again.error;
    EXPECT_FALSE (again.favorite);

    client->signOut();
    // Signed out, the change is reverted, favorite stays false and the error is the sign-in
    // message.
    const auto refused = catalogue::setFavorite (*client, "t10", true);
    EXPECT_TRUE (refused.reverted);
    EXPECT_FALSE (refused.favorite);
    EXPECT_EQ (refused.error, "Sign in to TONE3000 to see this.");
}
} // namespace vantoli
