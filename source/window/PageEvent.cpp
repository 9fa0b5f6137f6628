/*
 * Parses a posted body with the bounded JSON reader and keeps it only when it is an object with a
 * non-empty string name; the payload is taken as it is.
 */
#include "PageEvent.h"

#include "BoundedJson.h"

namespace vantoli
{
std::optional<PageEvent> readPageEvent (std::string_view body)
{
    const auto parsed = readBoundedJson (body);
    if (! parsed.has_value() || ! parsed->isObject() || parsed->isArray())
        return std::nullopt;
    const auto name = (*parsed)["name"];
    if (! name.isString() || name.toString().isEmpty())
        return std::nullopt;
    return PageEvent { name.toString(), (*parsed)["payload"] };
}
} // namespace vantoli
