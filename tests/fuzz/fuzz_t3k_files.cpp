// Fuzzes the client's own files as a damaged disk may leave them: the input is written
// as the token file and as the history, which are then read; adding an entry to any
// history must leave a file that reads back with that entry.
#include "History.h"
#include "TokenStore.h"

#include <cstddef>
#include <cstdint>

namespace
{
const juce::File& folder()
{
    static const juce::File made = [] {
        auto f = juce::File::createTempFile ("t3k-files");
        f.createDirectory();
        return f;
    }();
    return made;
}

void write (const juce::File& file, const std::uint8_t* data, std::size_t size)
{
    if (! file.replaceWithData (data, size))
        __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    folder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto tokenFile = folder().getChildFile ("auth.dat");
    write (tokenFile, data, size);
    (void) vantoli::TokenStore (tokenFile).load();

    const auto historyFile = folder().getChildFile ("history.json");
    write (historyFile, data, size);
    vantoli::History history (historyFile);
    (void) history.load();
    (void) history.visibleEntries();

    vantoli::HistoryEntry entry;
    entry.modelId = "fuzz-model";
    entry.toneId = "fuzz-tone";
    entry.title = "Fuzzed";
    entry.path = folder().getChildFile ("capture.nam").getFullPathName();
    history.add (entry);
    const auto after = history.load();
    if (after.empty() || after.front().modelId != entry.modelId)
        __builtin_trap();
    return 0;
}
