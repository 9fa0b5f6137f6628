/*
 * Turns the service's parsed JSON answers into the catalogue structs. readToneList walks the
 * answer's "data" array through readTone, which fills a tone by looping over the field tables of
 * ToneFields.h instead of naming each field, so a field added there is read here too.
 */
#include "CatalogueReading.h"

#include "FileKinds.h"
#include "JsonReading.h"
#include "ToneFields.h"

namespace vantoli::catalogue
{
using json::intProperty;
using json::stringProperty;

T3kTone readTone (const juce::var& object)
{
    T3kTone tone;
    for (const auto& field : toneFields::texts)
        tone.*field.member = stringProperty (field.answerObject != nullptr ? object[field.answerObject] : object, field.answer);
    for (const auto& field : toneFields::lists)
        tone.*field.member = field.answerNamesElements ? json::namedArrayProperty (object, field.answer)
                                                       : json::stringArrayProperty (object, field.answer);
    for (const auto& field : toneFields::counts)
        tone.*field.member = intProperty (object, field.answer);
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
    // The architecture is read from the key "architecture_version".
    return { stringProperty (object, "id"), stringProperty (object, "name"), stringProperty (object, "model_url"),
             stringProperty (object, "size"), stringProperty (object, "architecture_version") };
}

bool isImpulseResponseUrl (const juce::String& downloadUrl)
{
    // The query is cut off first, so "x/ir.wav?sig=1" is judged by "x/ir.wav".
    return isImpulseResponseName (downloadUrl.upToFirstOccurrenceOf ("?", false, false));
}
} // namespace vantoli::catalogue
