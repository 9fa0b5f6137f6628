#include "PluginState.h"

#include "TextChecks.h"

#include <cmath>

namespace vantoli
{
namespace
{
constexpr juce::uint32 binaryXmlMagic = 0x21324356;
const juce::Identifier chainJsonProperty { "chainJson" };
const juce::Identifier autoGainProperty { "autoGainDb" };
} // namespace

juce::String PluginState::levelsText (const std::array<SlotLevel, numSlots>& levels)
{
    juce::StringArray fields;
    for (const auto& level : levels)
        fields.add (level.settled ? juce::String ((double) level.db, 4) : juce::String());
    return fields.joinIntoString (",");
}

std::vector<std::optional<float>> PluginState::parseLevels (const juce::String& text)
{
    juce::StringArray tokens;
    tokens.addTokens (text, ",", "\"");
    std::vector<std::optional<float>> levels;
    for (int i = 0; i < juce::jmin (numSlots, tokens.size()); ++i)
    {
        const auto token = tokens[i].trim();
        if (token.isEmpty())
            levels.emplace_back();
        else if (! readsAsNumberSafely (std::string_view (token.toRawUTF8(), token.getNumBytesAsUTF8())))
            levels.emplace_back (0.0f);
        else
        {
            const auto db = (float) token.getDoubleValue();
            levels.emplace_back (std::isfinite (db) ? db : 0.0f);
        }
    }
    return levels;
}

void PluginState::write (juce::AudioProcessorValueTreeState& parameters, const juce::String& chainJson,
                         const std::array<SlotLevel, numSlots>& levels, juce::MemoryBlock& destData)
{
    auto tree = parameters.copyState();
    tree.setProperty (chainJsonProperty, chainJson, nullptr);
    tree.setProperty (autoGainProperty, levelsText (levels), nullptr);

    destData.reset();
    if (auto xml = tree.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, destData);
}

void PluginState::resetNonFiniteValues (juce::ValueTree& tree, juce::AudioProcessorValueTreeState& parameters)
{
    static const juce::Identifier idProperty { "id" }, valueProperty { "value" };
    for (auto child : tree)
    {
        if (! child.hasProperty (valueProperty))
            continue;
        // Read here first, where a number JUCE's reader would overflow on counts as not finite.
        const auto stored = child.getProperty (valueProperty);
        const auto text = stored.isString() ? stored.toString() : juce::String();
        const bool readable = ! stored.isString() || readsAsNumberSafely (std::string_view (text.toRawUTF8(), text.getNumBytesAsUTF8()));
        if (readable && std::isfinite ((double) stored))
            continue;
        if (auto* parameter = parameters.getParameter (child.getProperty (idProperty).toString()))
            child.setProperty (valueProperty, parameter->convertFrom0to1 (parameter->getDefaultValue()), nullptr);
        else
            child.removeProperty (valueProperty, nullptr);
    }
}

std::optional<PluginState::Restored> PluginState::read (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < 9)
        return std::nullopt;

    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != binaryXmlMagic)
        return std::nullopt;
    const auto length = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (length <= 0)
        return std::nullopt;

    // JUCE's reader trusts its text to be UTF-8: it steps past the end of a broken one,
    // and decodes overlong forms into characters the nesting check below would not see.
    const int available = juce::jmin (length, sizeInBytes - 8);
    if (! isShortestFormUtf8 (std::string_view (bytes + 8, (size_t) available)))
        return std::nullopt;
    const auto text = juce::String::fromUTF8 (bytes + 8, available);
    if (text.isEmpty())
        return std::nullopt;

    // JUCE's reader recurses once per element: a state nested too deeply is broken.
    if (! xmlNestsWithin (std::string_view (text.toRawUTF8(), text.getNumBytesAsUTF8())))
        return std::nullopt;
    // A state of ours declares no document type (its writer escapes every '<' in a value).
    // JUCE's reader expands the entities one declares by recursion, with no end for an
    // entity that names itself.
    if (text.containsIgnoreCase ("<!DOCTYPE"))
        return std::nullopt;
    if (! xmlHasOnlyALeadingDeclaration (std::string_view (text.toRawUTF8(), text.getNumBytesAsUTF8())))
        return std::nullopt;
    const auto xml = juce::parseXML (text);
    if (xml == nullptr)
        return std::nullopt;

    Restored restored;
    restored.tree = juce::ValueTree::fromXml (*xml);
    if (! restored.tree.isValid() || ! restored.tree.hasType ("VANTOLI"))
        return std::nullopt;

    restored.chainJson = restored.tree.getProperty (chainJsonProperty).toString();
    restored.levels = parseLevels (restored.tree.getProperty (autoGainProperty).toString());
    return restored;
}
} // namespace vantoli
