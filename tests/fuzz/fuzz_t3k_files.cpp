// Fuzzes the client's own files as a damaged disk may leave them: the input is written
// as the token file and as the history, which are then read; adding an entry to any
// history must leave a file that reads back with that entry. The input is also artwork
// as it may arrive: its type read from the bytes must be the type read back from the
// file, and only ever a picture's; and, as text, a cache key or an artwork address,
// which may name a file only inside the cache folder and only as a picture.
#include "History.h"
#include "ImageCache.h"
#include "ImageType.h"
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

    const auto artwork = folder().getChildFile ("artwork.download");
    write (artwork, data, size);
    const auto type = vantoli::imageExtensionOf (data, size);
    if (vantoli::imageExtensionOf (artwork) != type || (type.isNotEmpty() && ! vantoli::isImageExtension (type)))
        __builtin_trap();

    // Printable ASCII only: keys and addresses arrive as URL text.
    juce::String text;
    for (std::size_t i = 0; i < size; ++i)
        if (data[i] > 0x20 && data[i] < 0x7f)
            text += juce::String::charToString ((juce::juce_wchar) data[i]);
    const auto cacheFolder = folder().getChildFile ("ImageCache");
    const vantoli::ImageCache cache (cacheFolder);
    for (const auto& key : { text, vantoli::ImageCache::keyFor (text) })
    {
        const auto file = cache.fileForKey (key);
        if (file == juce::File())
            continue;
        const auto extension = file.getFileExtension().fromFirstOccurrenceOf (".", false, false).toLowerCase();
        if (file.getParentDirectory() != cacheFolder || ! vantoli::isImageExtension (extension))
            __builtin_trap();
    }
    if (text.isNotEmpty() && ! vantoli::ImageCache::isSafeKey (vantoli::ImageCache::keyFor (text)))
        __builtin_trap();
    return 0;
}
