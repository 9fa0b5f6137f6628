#include "CatalogueReading.h"

#include "ImageCache.h"
#include "FileKinds.h"
#include "JsonReading.h"
#include "JsonValues.h"

namespace vantoli::catalogue
{
using json::intProperty;
using json::stringProperty;

T3kTone readTone (const juce::var& object)
{
    T3kTone tone;
    tone.id = stringProperty (object, "id");
    tone.title = stringProperty (object, "title");
    tone.description = stringProperty (object, "description");
    tone.gear = stringProperty (object, "gear");
    tone.format = stringProperty (object, "format");
    tone.license = stringProperty (object, "license");
    tone.url = stringProperty (object, "url");
    tone.creator = stringProperty (object["user"], "username");
    tone.creatorAvatarUrl = stringProperty (object["user"], "avatar_url");
    tone.images = json::stringArrayProperty (object, "images");
    tone.makes = json::namedArrayProperty (object, "makes");
    tone.tags = json::namedArrayProperty (object, "tags");
    tone.modelsCount = intProperty (object, "models_count");
    tone.a1Count = intProperty (object, "a1_models_count");
    tone.a2Count = intProperty (object, "a2_models_count");
    tone.irsCount = intProperty (object, "irs_count");
    tone.downloads = intProperty (object, "downloads_count");
    tone.favorites = intProperty (object, "favorites_count");
    return tone;
}

T3kToneList readToneList (const juce::var& answer)
{
    T3kToneList list;
    list.page = intProperty (answer, "page");
    list.pageSize = intProperty (answer, "page_size");
    list.total = intProperty (answer, "total");
    list.totalPages = intProperty (answer, "total_pages");
    if (const auto* data = answer["data"].getArray())
        for (const auto& element : *data)
            list.tones.add (readTone (element));
    return list;
}

T3kModel readModel (const juce::var& object)
{
    return { stringProperty (object, "id"), stringProperty (object, "name"), stringProperty (object, "model_url"),
             stringProperty (object, "size"), stringProperty (object, "architecture_version") };
}

juce::var tonePageObject (const T3kTone& tone)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("id", tone.id);
    object->setProperty ("title", tone.title);
    object->setProperty ("description", tone.description);
    object->setProperty ("gear", tone.gear);
    object->setProperty ("format", tone.format);
    object->setProperty ("license", tone.license);
    object->setProperty ("url", tone.url);
    object->setProperty ("creator", tone.creator);
    object->setProperty ("makes", makeArray (tone.makes));
    object->setProperty ("tags", makeArray (tone.tags));
    object->setProperty ("modelsCount", tone.modelsCount);
    object->setProperty ("a1Count", tone.a1Count);
    object->setProperty ("a2Count", tone.a2Count);
    object->setProperty ("irsCount", tone.irsCount);
    object->setProperty ("downloads", tone.downloads);
    object->setProperty ("favorites", tone.favorites);
    if (! tone.images.isEmpty())
    {
        object->setProperty ("imageKey", ImageCache::keyFor (tone.images[0]));
        object->setProperty ("imageUrl", tone.images[0]);
    }
    return object;
}

juce::var modelPageObject (const T3kModel& model)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("id", model.id);
    object->setProperty ("name", model.name);
    object->setProperty ("size", model.size);
    object->setProperty ("architecture", model.architecture);
    object->setProperty ("isIr", isImpulseResponseUrl (model.modelUrl));
    return object;
}

bool isImpulseResponseUrl (const juce::String& downloadUrl)
{
    return isImpulseResponseName (downloadUrl.upToFirstOccurrenceOf ("?", false, false));
}
} // namespace vantoli::catalogue
