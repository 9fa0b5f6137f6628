#pragma once

#include <mutex>
#include <vector>

#include <juce_core/juce_core.h>

namespace vantoli
{
// One downloaded capture as the history keeps it. The model id is its key.
struct HistoryEntry
{
    juce::String modelId, toneId, title, modelName, path, gear, format, architecture, imageKey;
    juce::int64 appliedAtMs = 0; // ms since 1970-01-01 UTC

    // The object with the keys modelId, toneId, title, modelName, path, gear, format,
    // architecture, imageKey and appliedAtMs, in this order: one element of the file and
    // of the page's history list.
    juce::var toVar() const;

    // Missing or non-text fields read as empty, a missing or unusable time as 0.
    static HistoryEntry fromVar (const juce::var& value);
};

// The captures the user downloaded, newest first, at most maxEntries, no two with one
// model id, kept as a JSON array in one file. A missing, oversized or malformed file
// reads as empty and is rewritten by the next add. Safe to use from several threads.
class History
{
public:
    static constexpr int maxEntries = 200;
    static constexpr juce::int64 maxFileBytes = 8 * 1024 * 1024;
    static constexpr int maxNesting = 16; // the array and its objects need 2
    static constexpr int maxFieldLength = 512; // characters of each text but the path

    // "history.json" in the application-data folder "Vantoli".
    History();
    explicit History (juce::File file);

    const juce::File& getFile() const { return file; }

    // The entries of the file, in file order, without those whose model id is empty.
    std::vector<HistoryEntry> load() const;

    // Puts the entry first (dropping any other with its model id and the oldest beyond
    // maxEntries) and rewrites the file through a temporary sibling. An applied time of
    // 0 becomes now. Nothing happens when the model id is empty; a write that fails
    // leaves the old file.
    void add (HistoryEntry entry);

    // load() without the entries whose path is not empty and names no file, or a
    // folder: what the history list shows. The file keeps them.
    std::vector<HistoryEntry> visibleEntries() const;

private:
    std::vector<HistoryEntry> readEntries() const;
    bool writeEntries (const std::vector<HistoryEntry>& entries) const;

    juce::File file;
    mutable std::mutex lock;
};
} // namespace vantoli
