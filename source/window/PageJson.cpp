/*
 * Converts a juce::var recursively into nlohmann ordered JSON, keeping property order, and dumps
 * it compactly on one line.
 */
#include "PageJson.h"

#include <cmath>

#include <nlohmann/json.hpp>

namespace vantoli
{
namespace
{
using Json = nlohmann::ordered_json;

Json toJson (const juce::var& value, int depth)
{
    // The root is depth 0, so a value nested 65 levels down becomes null.
    if (depth > pageJsonMaxDepth)
        return nullptr;
    if (value.isBool())
        return static_cast<bool> (value);
    if (value.isInt() || value.isInt64())
        return static_cast<juce::int64> (value);
    if (value.isDouble())
    {
        const auto number = static_cast<double> (value);
        // NaN and infinities become null.
        return std::isfinite (number) ? Json (number) : Json (nullptr);
    }
    if (value.isString())
        return value.toString().toStdString();
    if (const auto* list = value.getArray())
    {
        auto array = Json::array();
        for (const auto& element : *list)
            array.push_back (toJson (element, depth + 1));
        return array;
    }
    if (auto* object = value.getDynamicObject())
    {
        auto result = Json::object();
        for (const auto& property : object->getProperties())
            result[property.name.toString().toStdString()] = toJson (property.value, depth + 1);
        return result;
    }
    // Any other kind of var, such as void, a method or binary data, becomes null.
    return nullptr;
}
} // namespace

std::string toPageJson (const juce::var& value)
{
    // Replacing rather than throwing on a broken UTF-8 sequence: the page gets the rest.
    return toJson (value, 0).dump (-1, ' ', false, Json::error_handler_t::replace);
}
} // namespace vantoli
