#pragma once

#include "Catalogue.h"

// The fields of a tone, each named once with its name in the three places a tone is
// written: the service's answers, the description beside a downloaded capture and the
// page's tone objects. nullptr where a field is not written there.
namespace vantoli::toneFields
{
struct Text
{
    juce::String T3kTone::*member;
    const char* answerObject; // the answer's object holding the field; nullptr for the tone itself
    const char* answer;
    const char* description;
    const char* page;
};

struct List
{
    juce::StringArray T3kTone::*member;
    const char* answer;
    bool answerNamesElements; // the answer holds objects whose "name" is the text
    const char* description;
    const char* page;
};

struct Count
{
    int T3kTone::*member;
    const char* answer;
    const char* page;
};

// In the order they are written.
inline constexpr Text texts[] = {
    { &T3kTone::id, nullptr, "id", "tone_id", "id" },
    { &T3kTone::title, nullptr, "title", "title", "title" },
    { &T3kTone::description, nullptr, "description", "description", "description" },
    { &T3kTone::gear, nullptr, "gear", "gear", "gear" },
    { &T3kTone::format, nullptr, "format", "format", "format" },
    { &T3kTone::license, nullptr, "license", "license", "license" },
    { &T3kTone::url, nullptr, "url", "url", "url" },
    { &T3kTone::creator, "user", "username", "creator", "creator" },
    { &T3kTone::creatorAvatarUrl, "user", "avatar_url", "creator_avatar_url", nullptr },
};

inline constexpr List lists[] = {
    { &T3kTone::images, "images", false, "images", nullptr },
    { &T3kTone::makes, "makes", true, "makes", "makes" },
    { &T3kTone::tags, "tags", true, "tags", "tags" },
};

inline constexpr Count counts[] = {
    { &T3kTone::modelsCount, "models_count", "modelsCount" },
    { &T3kTone::a1Count, "a1_models_count", "a1Count" },
    { &T3kTone::a2Count, "a2_models_count", "a2Count" },
    { &T3kTone::irsCount, "irs_count", "irsCount" },
    { &T3kTone::downloads, "downloads_count", "downloads" },
    { &T3kTone::favorites, "favorites_count", "favorites" },
};
} // namespace vantoli::toneFields
