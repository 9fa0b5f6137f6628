#pragma once

#include <juce_core/juce_core.h>

namespace vantoli
{
// One catalogue tone, as the service describes it.
struct T3kTone
{
    juce::String id, title, description, gear, format, license, url, creator, creatorAvatarUrl;
    juce::StringArray images, makes, tags;
    int modelsCount = 0, a1Count = 0, a2Count = 0, irsCount = 0, downloads = 0, favorites = 0;
};

// One answer page of tones.
struct T3kToneList
{
    int page = 0, pageSize = 0, total = 0, totalPages = 0;
    juce::Array<T3kTone> tones;
};

// One downloadable capture; every field passed on as the service wrote it.
struct T3kModel
{
    juce::String id, name, modelUrl, size, architecture;
};
} // namespace vantoli
