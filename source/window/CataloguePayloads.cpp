/*
 * Builds the juce::var objects that page events carry for catalogue results. tone and model turn
 * one item into an object, and browseResults and modelsResult wrap lists of them with paging
 * totals or the tone id and the error text; favoriteState and applyState report a single outcome.
 * tone takes its property names and members from the toneFields tables, so a field added there
 * reaches the payload without changes here.
 */
#include "CataloguePayloads.h"

#include "CatalogueReading.h"
#include "ImageCache.h"
#include "JsonValues.h"
#include "ToneFields.h"

namespace vantoli::payloads
{
juce::var tone (const T3kTone& t)
{
    auto* object = new juce::DynamicObject();
    // Text and list fields with a null page name stay out of the payload; count fields are written
    // without that check.
    for (const auto& field : toneFields::texts)
        if (field.page != nullptr)
            object->setProperty (field.page, t.*field.member);
    for (const auto& field : toneFields::lists)
        if (field.page != nullptr)
            object->setProperty (field.page, makeArray (t.*field.member));
    for (const auto& field : toneFields::counts)
        object->setProperty (field.page, t.*field.member);
    // Only the first image is sent, as its cache key and its address; with no images both
    // properties are absent.
    if (! t.images.isEmpty())
    {
        object->setProperty ("imageKey", ImageCache::keyFor (t.images[0]));
        object->setProperty ("imageUrl", t.images[0]);
    }
    return object;
}

juce::var model (const T3kModel& m)
{
    return makeObject ({ { "id", m.id },
                         { "name", m.name },
                         { "size", m.size },
                         { "architecture", m.architecture },
                         { "isIr", catalogue::isImpulseResponseUrl (m.modelUrl) } });
}

juce::var browseResults (const catalogue::BrowseResult& result, bool append)
{
    juce::Array<juce::var> tones;
    for (const auto& t : result.tones)
        tones.add (tone (t));
    return makeObject ({ { "tones", tones }, { "total", result.total }, { "page", result.page },
                         { "totalPages", result.totalPages }, { "append", append }, { "error", result.error } });
}

juce::var modelsResult (const catalogue::ModelsResult& result, const juce::String& toneId)
{
    juce::Array<juce::var> list;
    for (const auto& m : result.models)
        list.add (model (m));
    return makeObject ({ { "toneId", toneId }, { "models", list }, { "error", result.error } });
}

juce::var favoriteState (const catalogue::FavoriteResult& result, const juce::String& toneId)
{
    return makeObject ({ { "toneId", toneId }, { "favorite", result.favorite }, { "reverted", result.reverted },
                         { "error", result.error } });
}

juce::var applyState (const ApplyOutcome& outcome, const ApplyRequest& request)
{
    auto* object = new juce::DynamicObject();
    // The saved capture's fields appear only on success; on error the object holds just modelId,
    // state and message.
    if (outcome.done)
    {
        object->setProperty ("toneId", outcome.saved.toneId);
        object->setProperty ("slot", request.slot);
        object->setProperty ("name", outcome.name);
        object->setProperty ("path", outcome.saved.path);
        object->setProperty ("gear", outcome.saved.gear);
        object->setProperty ("format", outcome.saved.format);
        object->setProperty ("architecture", outcome.saved.architecture);
        object->setProperty ("imageKey", outcome.saved.imageKey);
    }
    object->setProperty ("modelId", request.modelId);
    object->setProperty ("state", outcome.done ? "done" : "error");
    object->setProperty ("message", outcome.message);
    return object;
}
} // namespace vantoli::payloads
