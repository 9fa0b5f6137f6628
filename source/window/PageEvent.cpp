#include "PageEvent.h"

#include "BoundedJson.h"

namespace vantoli
{
std::optional<PageEvent> readPageEvent (std::string_view body)
{
    if (! juce::CharPointer_UTF8::isValidString (body.data(), (int) body.size()))
        return std::nullopt;
    const auto parsed = readBoundedJson (juce::String::fromUTF8 (body.data(), (int) body.size()));
    if (! parsed.has_value() || ! parsed->isObject() || parsed->isArray())
        return std::nullopt;
    const auto name = (*parsed)["name"];
    if (! name.isString() || name.toString().isEmpty())
        return std::nullopt;
    return PageEvent { name.toString(), (*parsed)["payload"] };
}
} // namespace vantoli
