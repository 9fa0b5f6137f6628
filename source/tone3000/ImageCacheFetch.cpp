#include "Http.h"
#include "ImageCache.h"

namespace vantoli
{
juce::String ImageCache::fetch (const juce::String& url)
{
    const auto key = keyFor (url);
    if (key.isEmpty())
        return {};
    const auto file = fileForKey (key);
    if (file.existsAsFile() && file.getSize() > 0)
        return key;
    {
        std::scoped_lock guard (lock);
        if (! inFlight.insert (key).second)
            return {};
    }
    const bool fetched = http::downloadToFile (url, file, {}, {}, nullptr, nullptr);
    std::scoped_lock guard (lock);
    inFlight.erase (key);
    return fetched ? key : juce::String();
}
} // namespace vantoli
