/*
 * Keeps the download history as a JSON array in one file and converts entries to and from
 * juce::var. Each public call takes the mutex and reads the whole file afresh through readEntries,
 * so nothing is cached between calls. add changes that list in memory and writes it back whole
 * through writeEntries, and the lock keeps concurrent read-then-write cycles on one History object
 * from interleaving.
 */
#include "History.h"

#include <algorithm>
#include <cmath>

#include "AppFolders.h"
#include "BoundedJson.h"
#include "JsonReading.h"
#include "LineEnds.h"
#include "OwnerOnly.h"
#include "RegularFileRead.h"
#include "Utf8Text.h"

namespace vantoli
{
namespace
{
    // Ints pass as they are; finite doubles under about 9e18 in size are truncated toward zero, so
    // 1.7e12 gives 1700000000000. Anything else, text such as "123" included, gives 0.
    juce::int64 timeFrom (const juce::var& value)
    {
        if (value.isInt() || value.isInt64())
            return (juce::int64) value;
        if (value.isDouble())
        {
            // Out-of-range doubles have no integer to truncate to.
            const double ms = value;
            if (std::isfinite (ms) && std::abs (ms) < 9.0e18)
                return (juce::int64) ms;
        }
        return 0;
    }

    // The file's text, or nothing when it is missing, not a regular file or larger than
    // the limit.
    juce::String readBounded (const juce::File& file, juce::int64 maxBytes)
    {
        const auto bytes = readRegularFile (file, maxBytes);
        if (! bytes.has_value())
            return {};
        return textFromUtf8 (*bytes);
    }
} // namespace

juce::var HistoryEntry::toVar() const
{
    // The var on the next line owns the object and keeps it alive after the return.
    auto* object = new juce::DynamicObject();
    const juce::var result (object);
    object->setProperty ("modelId", modelId);
    object->setProperty ("toneId", toneId);
    object->setProperty ("title", title);
    object->setProperty ("modelName", modelName);
    object->setProperty ("path", path);
    object->setProperty ("gear", gear);
    object->setProperty ("format", format);
    object->setProperty ("architecture", architecture);
    object->setProperty ("imageKey", imageKey);
    object->setProperty ("appliedAtMs", appliedAtMs);
    return result;
}

HistoryEntry HistoryEntry::fromVar (const juce::var& value)
{
    // Numbers and bools are turned into text, not dropped, so an id stored as a number still
    // reads; objects, arrays and missing keys give "".
    const auto text = [&value] (const char* key) {
        const auto& v = value[key];
        return v.isString() || v.isInt() || v.isInt64() || v.isDouble() || v.isBool() ? v.toString() : juce::String();
    };
    HistoryEntry entry;
    entry.modelId = text ("modelId");
    entry.toneId = text ("toneId");
    entry.title = text ("title");
    entry.modelName = text ("modelName");
    entry.path = text ("path");
    entry.gear = text ("gear");
    entry.format = text ("format");
    entry.architecture = text ("architecture");
    entry.imageKey = text ("imageKey");
    entry.appliedAtMs = timeFrom (value["appliedAtMs"]);
    return entry;
}

History::History() : History (appDataFolder().getChildFile ("history.json")) {}

History::History (juce::File fileToUse) : file (std::move (fileToUse)) {}

std::vector<HistoryEntry> History::load() const
{
    const std::lock_guard<std::mutex> hold (lock);
    return readEntries();
}

void History::add (HistoryEntry entry)
{
    // Returns before taking the lock or touching the file.
    if (entry.modelId.isEmpty())
        return;
    const std::lock_guard<std::mutex> hold (lock);
    // Reading inside the same lock as the write keeps two adds on this object from losing one of
    // them.
    auto entries = readEntries();
    // Removing any entry with this model id keeps ids unique, and an entry added again moves to
    // the front.
    entries.erase (std::remove_if (entries.begin(), entries.end(),
                                   [&entry] (const HistoryEntry& e) { return e.modelId == entry.modelId; }),
                   entries.end());
    if (entry.appliedAtMs == 0)
        entry.appliedAtMs = juce::Time::currentTimeMillis();
    // Texts that came from the page are cut, so that a full history stays well inside
    // the size the reader accepts; the path is our own.
    for (auto* text : { &entry.modelId, &entry.toneId, &entry.title, &entry.modelName, &entry.gear, &entry.format,
                        &entry.architecture, &entry.imageKey })
        *text = text->substring (0, maxFieldLength);
    entries.insert (entries.begin(), std::move (entry));
    // The new entry sits at the front, so the resize drops the oldest entries from the end.
    if (entries.size() > (size_t) maxEntries)
        entries.resize ((size_t) maxEntries);
    (void) writeEntries (entries);
}

std::vector<HistoryEntry> History::visibleEntries() const
{
    auto entries = load();
    entries.erase (std::remove_if (entries.begin(), entries.end(),
                                   [] (const HistoryEntry& e) {
                                       // Hidden when the path is set and is relative, missing or
                                       // not a regular file; entries with an empty path stay
                                       // visible.
                                       return e.path.isNotEmpty()
                                           && ! (juce::File::isAbsolutePath (e.path) && juce::File (e.path).existsAsFile());
                                   }),
                   entries.end());
    return entries;
}

std::vector<HistoryEntry> History::readEntries() const
{
    const auto text = readBounded (file, maxFileBytes);
    // A missing or oversized file reads as empty text, which parses to no array and so gives an
    // empty list.
    const auto parsed = json::parseBounded (text, maxNesting);
    const auto* array = parsed.getArray();
    if (array == nullptr)
        return {};
    std::vector<HistoryEntry> entries;
    for (const auto& element : *array)
    {
        // Elements that are not objects are skipped, as are entries whose model id reads as empty.
        if (! element.isObject())
            continue;
        auto entry = HistoryEntry::fromVar (element);
        if (entry.modelId.isNotEmpty())
            entries.push_back (std::move (entry));
    }
    return entries;
}

bool History::writeEntries (const std::vector<HistoryEntry>& entries) const
{
    juce::Array<juce::var> array;
    for (const auto& entry : entries)
        array.add (entry.toVar());
    const auto text = withCrLfLineEnds (juce::JSON::toString (juce::var (array), false));

    juce::String error;
    // Without the parent folder nothing is written and false is returned.
    if (! ensurePrivateFolder (file.getParentDirectory(), error))
        return false;
    const auto utf8 = text.toUTF8();
    // sizeInBytes counts the terminating null, which is left out of the file.
    return replaceOwnerOnlyFile (file, utf8.getAddress(), utf8.sizeInBytes() - 1, error);
}
} // namespace vantoli
