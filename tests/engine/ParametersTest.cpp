/*
 * Checks the parameter layout a VantoliProcessor shows the host. There are two global parameters,
 * then ten per slot in slotTable order, and each parameter is checked for ID, name, version hint
 * 1, label, type, range and default. Separate tests check the decimal format of the slot ID
 * helpers and the skewed crossover range. The count of 82 matches 2 + numSlots × 10 only when
 * numSlots is 8.
 */
#include <gtest/gtest.h>

#include "PluginProcessor.h"

using namespace vantoli;

namespace
{
// One row per parameter. The suffix follows "slotN" in the ID and the name follows "Slot N+1 ".
// Range fields are checked only for floating rows; boolean rows compare the default against 0.5,
// and choice rows use the default as an index into choices.
struct Expected
{
    const char* suffix;
    const char* name;
    enum Kind { boolean, floating, choice } kind;
    float min, max, step, skew, defaultValue;
    const char* label;
    juce::StringArray choices;
};

const std::vector<Expected>& slotTable()
{
    // Row order must match host order within a slot. Bands defaults to index 7, "All bands", and
    // Slope defaults to index 2, "24 dB/oct".
    static const std::vector<Expected> table {
        { "_bypass", "Bypass", Expected::boolean, 0, 1, 1, 1, 0, "", {} },
        { "_input", "Input", Expected::floating, -24, 24, 0.1f, 1, 0, "dB", {} },
        { "_trim", "Output", Expected::floating, -24, 24, 0.1f, 1, 0, "dB", {} },
        { "_link", "Link", Expected::boolean, 0, 1, 1, 1, 0, "", {} },
        { "_quality", "Quality", Expected::floating, 0, 1, 0.001f, 1, 1, "", {} },
        { "_bands", "Bands", Expected::choice, 0, 7, 1, 1, 7, "",
          { "None", "Low", "Mid", "Low + Mid", "High", "Low + High", "Mid + High", "All bands" } },
        { "_xlow", "Low Crossover", Expected::floating, 20, 20000, 1, 0.25f, 200, "Hz", {} },
        { "_xhigh", "High Crossover", Expected::floating, 20, 20000, 1, 0.25f, 2000, "Hz", {} },
        { "_slope", "Slope", Expected::choice, 0, 2, 1, 1, 2, "", { "6 dB/oct", "12 dB/oct", "24 dB/oct" } },
        { "_autogain", "Auto Level", Expected::boolean, 0, 1, 1, 1, 0, "", {} },
    };
    return table;
}

void expectParameter (juce::AudioProcessorParameter* p, const juce::String& id, const juce::String& name, const Expected& e)
{
    // Tags every failure below with the parameter ID; an ASSERT here ends only this helper, not
    // the calling test.
    SCOPED_TRACE (id.toStdString());
    auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p);
    ASSERT_NE (withId, nullptr);
    EXPECT_EQ (withId->getParameterID(), id);
    EXPECT_EQ (withId->getVersionHint(), 1);
    // A limit of 100 characters is long enough to return the full name for comparison.
    EXPECT_EQ (p->getName (100), name);
    EXPECT_EQ (p->getLabel(), juce::String (e.label));

    switch (e.kind)
    {
        case Expected::boolean:
        {
            auto* b = dynamic_cast<juce::AudioParameterBool*> (p);
            ASSERT_NE (b, nullptr);
            EXPECT_EQ (b->get(), e.defaultValue > 0.5f);
            break;
        }
        case Expected::floating:
        {
            auto* f = dynamic_cast<juce::AudioParameterFloat*> (p);
            ASSERT_NE (f, nullptr);
            EXPECT_FLOAT_EQ (f->range.start, e.min);
            EXPECT_FLOAT_EQ (f->range.end, e.max);
            EXPECT_FLOAT_EQ (f->range.interval, e.step);
            EXPECT_FLOAT_EQ (f->range.skew, e.skew);
            EXPECT_FLOAT_EQ (f->get(), e.defaultValue);
            // Also checks that the normalised default maps back to the default value through the
            // range.
            EXPECT_FLOAT_EQ (f->convertFrom0to1 (p->getDefaultValue()), e.defaultValue);
            break;
        }
        case Expected::choice:
        {
            auto* c = dynamic_cast<juce::AudioParameterChoice*> (p);
            ASSERT_NE (c, nullptr);
            EXPECT_EQ (c->choices, e.choices);
            EXPECT_EQ (c->getIndex(), (int) e.defaultValue);
            break;
        }
    }
}
} // namespace

TEST (Parameters, EightyTwoInHostOrderWithExactIdsNamesRangesAndDefaults)
{
    VantoliProcessor processor;
    const auto& params = processor.getParameters();
    ASSERT_EQ (params.size(), 82);

    expectParameter (params[0], "bypass", "Bypass", { "", "", Expected::boolean, 0, 1, 1, 1, 0, "", {} });
    expectParameter (params[1], "output", "Output", { "", "", Expected::floating, -24, 24, 0.1f, 1, 0, "dB", {} });

    const auto& table = slotTable();
    for (int slot = 0; slot < numSlots; ++slot)
        for (size_t k = 0; k < table.size(); ++k)
        {
            const auto& e = table[k];
            // For example, slot 1 Output (k = 2) is params[14], with ID "slot1_trim" and name
            // "Slot 2 Output": IDs count from 0 and names count from 1.
            expectParameter (params[2 + slot * 10 + (int) k], "slot" + juce::String (slot) + e.suffix,
                             "Slot " + juce::String (slot + 1) + " " + e.name, e);
        }
}

TEST (Parameters, IdFunctionsWriteTheSlotIndexInDecimal)
{
    EXPECT_EQ (slotBypassId (0), "slot0_bypass");
    EXPECT_EQ (slotInputId (7), "slot7_input");
    EXPECT_EQ (slotTrimId (3), "slot3_trim");
    EXPECT_EQ (slotLinkId (1), "slot1_link");
    EXPECT_EQ (slotQualityId (2), "slot2_quality");
    EXPECT_EQ (slotBandsId (4), "slot4_bands");
    EXPECT_EQ (slotLowHzId (5), "slot5_xlow");
    EXPECT_EQ (slotHighHzId (6), "slot6_xhigh");
    EXPECT_EQ (slotSlopeId (12), "slot12_slope");
    // The helpers format any int, including negative values, without checking it against numSlots.
    EXPECT_EQ (slotAutoGainId (-1), "slot-1_autogain");
}

TEST (Parameters, CrossoverSkewPutsOneKilohertzNearTheMiddle)
{
    VantoliProcessor processor;
    // With skew 0.25, 1000 Hz normalises to ((1000 − 20) / 19980)^0.25 ≈ 0.049^0.25 ≈ 0.47, close
    // to the middle of the control.
    auto* low = dynamic_cast<juce::AudioParameterFloat*> (processor.parameters.getParameter ("slot0_xlow"));
    ASSERT_NE (low, nullptr);
    // (x - 20) / 19980 raised to the skew 0.25
    EXPECT_NEAR (low->convertTo0to1 (1000.0f), std::pow ((1000.0f - 20.0f) / 19980.0f, 0.25f), 1e-4);
}
