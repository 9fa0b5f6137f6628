// The parameters as the host and the page see them, checked against one golden file
// (tests/golden/parameters.json) that the page's tests read too, so the two sides cannot
// drift apart. After a deliberate change, rewrite the file with
//   VANTOLI_WRITE_GOLDEN=1 build/tests/plugin/vantoli_plugin_tests --gtest_filter='Parameters.*'
// and review the difference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>

#include <nlohmann/json.hpp>

#include "PluginProcessor.h"

using namespace vantoli;

namespace
{
// Six significant digits: enough for every range and step, free of float noise.
double rounded (float value)
{
    // Zero is handled apart because log10 of zero is minus infinity, which would leave no usable
    // scale.
    if (value == 0.0f)
        return 0.0;
    // The scale puts five digits after the leading one. For 0.123456789 the floor of log10 is -1,
    // so the scale is 10^6 and the result is 0.123457. For 20000 the floor is 4, so the scale is
    // 10 and the value stays 20000.
    const double scale = std::pow (10.0, 5 - (int) std::floor (std::log10 (std::abs ((double) value))));
    return std::round ((double) value * scale) / scale;
}

nlohmann::json describe (juce::AudioProcessorParameter& p)
{
    // A parameter without an ID class still gets an id field, "?", so every entry has the same
    // keys.
    auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (&p);
    nlohmann::json entry;
    entry["id"] = withId != nullptr ? withId->getParameterID().toStdString() : std::string ("?");
    entry["name"] = p.getName (100).toStdString();
    if (dynamic_cast<juce::AudioParameterBool*> (&p) != nullptr)
    {
        entry["type"] = "bool";
        // The bool default is recorded as true or false by comparing the normalised default with
        // one half.
        entry["default"] = p.getDefaultValue() > 0.5f;
    }
    else if (auto* c = dynamic_cast<juce::AudioParameterChoice*> (&p))
    {
        entry["type"] = "choice";
        entry["choices"] = nlohmann::json::array();
        for (const auto& choice : c->choices)
            entry["choices"].push_back (choice.toStdString());
        // The choice default is recorded as an index into the choices, converted from the
        // normalised default and rounded.
        entry["default"] = juce::roundToInt (c->convertFrom0to1 (p.getDefaultValue()));
    }
    else if (auto* f = dynamic_cast<juce::AudioParameterFloat*> (&p))
    {
        entry["type"] = "float";
        entry["min"] = rounded (f->range.start);
        entry["max"] = rounded (f->range.end);
        entry["step"] = rounded (f->range.interval);
        entry["skew"] = rounded (f->range.skew);
        // The range, step, skew and default all go through rounded, so float noise from the
        // normalised-to-real conversion never shows as a golden-file difference.
        entry["default"] = rounded (f->convertFrom0to1 (p.getDefaultValue()));
    }
    // The label is written for every parameter, so a parameter of none of the three types gets
    // only id, name and label.
    entry["label"] = p.getLabel().toStdString();
    return entry;
}

nlohmann::json describeAll (VantoliProcessor& processor)
{
    // The list sits under "parameters", the shape that goldenText writes and the comparison test
    // reads back.
    nlohmann::json all = { { "parameters", nlohmann::json::array() } };
    // Entries follow the order of getParameters(), so the golden file also fixes the parameter
    // order.
    for (auto* p : processor.getParameters())
        all["parameters"].push_back (describe (*p));
    return all;
}

juce::File goldenFile() { return juce::File (VANTOLI_GOLDEN_DIR).getChildFile ("parameters.json"); }

// One entry per line, so a change shows as a one-line difference.
std::string goldenText (const nlohmann::json& all)
{
    // The outer object is written by hand because a single dump() would put the whole file on one
    // line, while each entry's own dump() stays compact.
    std::string text = "{\"parameters\": [\n";
    const auto& list = all["parameters"];
    for (size_t i = 0; i < list.size(); ++i)
        text += "  " + list[i].dump() + (i + 1 < list.size() ? ",\n" : "\n");
    return text + "]}\n";
}
} // namespace

TEST (Parameters, MatchTheGoldenFileSharedWithThePage)
{
    VantoliProcessor processor;
    const auto actual = describeAll (processor);

    // Only the exact value "1" rewrites the file. Any other value, or none, just compares.
    if (const char* write = std::getenv ("VANTOLI_WRITE_GOLDEN"); write != nullptr && std::string (write) == "1")
    {
        // After a rewrite the comparison below reads the new file, so it passes unless writing
        // failed.
        ASSERT_TRUE (goldenFile().replaceWithText (goldenText (actual)));
    }

    // The file is parsed rather than compared as text, so any valid JSON formatting of it compares
    // the same.
    const auto golden = nlohmann::json::parse (goldenFile().loadFileAsString().toStdString());
    const auto& expected = golden.at ("parameters");
    const auto& got = actual["parameters"];
    // The sizes are checked first, and fatally, so the loop can index both arrays.
    ASSERT_EQ (got.size(), expected.size());
    // Entries are compared one by one, so a failure names the parameter's index instead of
    // printing the whole list.
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ (got[i], expected[i]) << "parameter " << i;
}

TEST (Parameters, EveryIdIsUniqueAndKnownToTheIdFunctions)
{
    VantoliProcessor processor;
    const auto all = describeAll (processor)["parameters"];
    // The two global parameters must come first, before the per-slot ones.
    ASSERT_EQ (all.size(), 82u);
    EXPECT_EQ (all[0]["id"], globalBypassId.toStdString());
    EXPECT_EQ (all[1]["id"], globalOutputId.toStdString());
    std::set<std::string> ids;
    for (const auto& entry : all)
        EXPECT_TRUE (ids.insert (entry["id"].get<std::string>()).second) << entry["id"];
    // Each ID helper's result for each slot must name a parameter that the tree knows.
    for (int slot = 0; slot < numSlots; ++slot)
        for (const auto& id : { slotBypassId (slot), slotInputId (slot), slotTrimId (slot), slotLinkId (slot), slotQualityId (slot),
                                slotBandsId (slot), slotLowHzId (slot), slotHighHzId (slot), slotSlopeId (slot), slotAutoGainId (slot) })
            EXPECT_NE (processor.parameters.getParameter (id), nullptr) << id;
}
