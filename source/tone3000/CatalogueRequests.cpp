/*
 * Wraps the catalogue's requests on a Tone3000Client. Each function builds a path, sends it with
 * client.request, reads the JSON through CatalogueReading and turns failures into an error text.
 * browse and fetchModels send several requests and merge their answers, keeping an error only when
 * nothing came back. favoriteIds pages until the service runs out, and setFavorite maps one
 * request to the state the page should show.
 */
#include "CatalogueRequests.h"

#include "BrowsePath.h"
#include "CatalogueReading.h"
#include "JsonReading.h"

namespace vantoli::catalogue
{
namespace
{
juce::String escaped (const juce::String& value) { return juce::URL::addEscapeChars (value, true); }
} // namespace

BrowseResult browse (Tone3000Client& client, const juce::StringArray& paths)
{
    BrowseResult result;
    // Page 0 marks "no page read yet", so the first path that answers sets it; if none does, the
    // end raises it to 1.
    result.page = 0;
    juce::StringArray seen;
    for (const auto& path : paths)
    {
        if (! isBrowsePath (path))
        {
            result.error = "That is not an address of the TONE3000 catalogue.";
            // A bad path records its error, and the remaining paths are still fetched.
            continue;
        }
        const auto response = client.request ("GET", path);
        if (! response.isSuccess())
        {
            result.error = response.error.isNotEmpty() ? response.error : juce::String ("Could not reach TONE3000.");
            continue;
        }
        const auto list = readToneList (response.json());
        for (const auto& tone : list.tones)
        {
            // Tones without an id are never treated as duplicates: each one is kept.
            if (tone.id.isNotEmpty())
            {
                if (seen.contains (tone.id))
                    continue;
                seen.add (tone.id);
            }
            result.tones.add (tone);
            // artworkUrls does not line up index for index with tones, since only tones with an
            // image add to it.
            if (! tone.images.isEmpty())
                result.artworkUrls.add (tone.images[0]);
        }
        result.totalPages = std::max (result.totalPages, list.totalPages);
        if (result.page == 0)
            result.page = list.page;
        // Totals are summed per path before duplicates are dropped, so a tone listed on two paths
        // counts twice here.
        result.total += list.total;
    }
    if (! result.tones.isEmpty())
        result.error.clear();
    result.page = std::max (1, result.page);
    return result;
}

ModelsResult fetchModels (Tone3000Client& client, const juce::String& toneId)
{
    ModelsResult result;
    // A failed architecture keeps only the first error, and the other architectures are still
    // asked.
    for (const auto* architecture : { "1", "2", "custom" })
    {
        const auto response = client.request (
            "GET", "/models?tone_id=" + escaped (toneId) + "&page_size=300&architecture=" + architecture);
        if (! response.isSuccess())
        {
            if (result.error.isEmpty())
                result.error = response.error;
            continue;
        }
        const auto answer = response.json();
        if (const auto* data = answer["data"].getArray())
            for (const auto& element : *data)
                if (auto model = readModel (element); model.id.isNotEmpty() && model.modelUrl.isNotEmpty())
                    result.models.add (std::move (model));
    }
    if (! result.models.isEmpty())
        result.error.clear();
    return result;
}

juce::StringArray favoriteIds (Tone3000Client& client)
{
    juce::StringArray ids;
    // Stops at a failure, an empty page, or the last page by total_pages; when total_pages is
    // missing (0), only an empty page or the 40-page cap ends it.
    for (int page = 1; page <= maxFavoritePages; ++page)
    {
        const auto response = client.request ("GET", "/tones/favorited?page=" + juce::String (page) + "&page_size=25");
        if (! response.isSuccess())
            break;
        const auto answer = response.json();
        const auto* data = answer["data"].getArray();
        if (data == nullptr || data->isEmpty())
            break;
        for (const auto& element : *data)
            ids.addIfNotAlreadyThere (json::stringProperty (element, "id"));
        // Drops the "" that elements without an id add.
        ids.removeEmptyStrings();
        const auto totalPages = json::intProperty (answer, "total_pages");
        if (totalPages > 0 && page >= totalPages)
            break;
    }
    return ids;
}

FavoriteResult setFavorite (Tone3000Client& client, const juce::String& toneId, bool favorite)
{
    const auto response = client.request (favorite ? "PUT" : "DELETE", "/tones/" + escaped (toneId) + "/favorite");
    // favorite is the state to show and reverted says it went back. Clearing with a 404 answer
    // gives {false, false, ""}; a failed PUT gives {false, true, error}.
    if (response.isSuccess() || (! favorite && response.status == 404))
        return { favorite, false, {} };
    return { ! favorite, true, response.error.isNotEmpty() ? response.error : juce::String ("Could not update your favourites.") };
}
} // namespace vantoli::catalogue
