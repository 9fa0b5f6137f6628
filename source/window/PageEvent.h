#pragma once

#include <optional>
#include <string_view>

#include <juce_core/juce_core.h>

namespace vantoli
{
// One event the page posts: a name and its payload.
struct PageEvent
{
    juce::String name;
    juce::var payload;
};

// Reads the body of a posted event, {"name": NAME, "payload": PAYLOAD}: nothing unless it
// is such an object with a non-empty text name. The body comes from outside and is bounded
// before it is parsed (readBoundedJson).
std::optional<PageEvent> readPageEvent (std::string_view body);
} // namespace vantoli
