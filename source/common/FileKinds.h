#pragma once

#include <juce_core/juce_core.h>

namespace vantoli
{
// The chain loads captures (.nam) and impulse responses, told apart by the extension of
// the file, in any case.

// True for "wav", "aif", "aiff" and "flac" in any case, with or without the leading dot.
inline bool isImpulseResponseExtension (juce::String extension)
{
    if (extension.startsWithChar ('.'))
        extension = extension.substring (1);
    extension = extension.toLowerCase();
    return extension == "wav" || extension == "aif" || extension == "aiff" || extension == "flac";
}

// True when a file name, path or address (without its query) ends in the extension of an
// impulse response.
inline bool isImpulseResponseName (const juce::String& name)
{
    return name.containsChar ('.') && isImpulseResponseExtension (name.fromLastOccurrenceOf (".", false, false));
}
} // namespace vantoli
