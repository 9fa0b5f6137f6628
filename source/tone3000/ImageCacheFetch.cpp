#include "Http.h"
#include "ImageCache.h"
#include "ImageType.h"

namespace vantoli
{
namespace
{
// A cached file whose content is the picture its extension names. Anything else (such as
// what an earlier version kept without looking) does not count.
bool holdsPicture (const juce::File& file)
{
    if (! file.existsAsFile() || file.getSize() <= 0)
        return false;
    const auto named = file.getFileExtension().fromFirstOccurrenceOf (".", false, false).toLowerCase();
    const auto actual = imageExtensionOf (file);
    return actual.isNotEmpty() && (named == actual || (named == "jpeg" && actual == "jpg"));
}
} // namespace

juce::String ImageCache::fetch (const juce::String& url, const http::Channel& channel, juce::String* error)
{
    const auto fail = [error] (const juce::String& message) {
        if (error != nullptr)
            *error = message;
        return juce::String();
    };

    const auto key = keyFor (url);
    if (key.isEmpty())
        return fail ("The artwork has no address");
    // fileForKey makes sure of the folder; a picture's name always gives a file when it could.
    const auto stem = stemOf (key);
    if (fileForKey (stem + ".png") == juce::File())
        return fail ("The artwork cache cannot be used");
    const auto cached = fileForKey (key);
    if (holdsPicture (cached))
        return key;
    {
        std::scoped_lock guard (lock);
        if (! inFlight.insert (key).second)
            return fail ("The artwork is already being fetched");
    }
    if (cached.existsAsFile() && ! holdsPicture (cached))
        (void) cached.deleteFile(); // not the picture its name says

    // Fetched under a name nothing serves, and named for what it is once it is known to
    // be a picture.
    const auto provisional = folder.getChildFile (stem + ".download");
    juce::String problem;
    if (http::downloadToFile (url, provisional, {}, {}, nullptr, &problem, channel))
    {
        const auto type = imageExtensionOf (provisional);
        if (type.isEmpty())
        {
            problem = "The artwork at " + http::Address::parse (url).host + " is not a PNG, JPEG, GIF or WebP image";
        }
        else
        {
            for (const auto* other : { "png", "jpg", "jpeg", "gif", "webp" })
                if (type != other)
                    (void) folder.getChildFile (stem + "." + other).deleteFile();
            if (! provisional.moveFileTo (folder.getChildFile (stem + "." + type)))
                problem = "Could not keep the artwork in " + folder.getFullPathName();
        }
        (void) provisional.deleteFile();
    }

    std::scoped_lock guard (lock);
    inFlight.erase (key);
    return problem.isEmpty() ? key : fail (problem);
}
} // namespace vantoli
