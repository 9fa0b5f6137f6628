#pragma once

#include <juce_core/juce_core.h>

namespace vantoli::catalogue
{
// True for the API paths a browse may ask for, the catalogue's own lists: "/tones/search",
// "/tones/trending" and "/tones/" plus one list name ("/tones/favorited"), each with an
// optional query of percent-encoded pairs. Anything else (another endpoint, a dot
// segment, a second "?", a fragment, a raw space or control character) is refused before
// the user's token is put on it.
bool isBrowsePath (const juce::String& path);

constexpr int maxBrowsePathLength = 4096;
} // namespace vantoli::catalogue
