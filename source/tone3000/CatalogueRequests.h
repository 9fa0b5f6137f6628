#pragma once

#include "Catalogue.h"
#include "Tone3000Client.h"

// The catalogue's requests. Each blocks until the service has answered: worker threads only.
namespace vantoli::catalogue
{
// One merged answer to the paths of a browse.
struct BrowseResult
{
    juce::Array<T3kTone> tones; // each tone once
    juce::StringArray artworkUrls; // the first image of each tone that has one
    int total = 0, page = 1, totalPages = 0;
    juce::String error; // empty when any tone came back
};

// Fetches the paths one after another and merges them: a tone seen on an earlier path
// is skipped; totals add up; the largest page count wins.
BrowseResult browse (Tone3000Client& client, const juce::StringArray& paths);

struct ModelsResult
{
    juce::Array<T3kModel> models;
    juce::String error;
};

// The captures of one tone: one request per architecture ("1", "2", "custom"), since the
// service answers one architecture at a time.
ModelsResult fetchModels (Tone3000Client& client, const juce::String& toneId);

// The ids of the user's favourite tones, page after page (at most 40 pages); what was
// collected before a failure.
juce::StringArray favoriteIds (Tone3000Client& client);

struct FavoriteResult
{
    bool favorite = false, reverted = false;
    juce::String error;
};

// Sets or clears one favourite. Clearing one the service no longer has counts as done.
FavoriteResult setFavorite (Tone3000Client& client, const juce::String& toneId, bool favorite);

constexpr int maxFavoritePages = 40;
} // namespace vantoli::catalogue
