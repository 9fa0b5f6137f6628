/*
 * Defines each parameter's id and the host layout: the global bypass and output, then ten
 * parameters for each slot in a fixed order. Ids are built as "slot" plus the zero-based index
 * plus a suffix, while display names count from one: slot 0's input is "slot0_input", shown as
 * "Slot 1 Input". ParameterSnapshot reads values through these same id functions, so a suffix
 * changed here changes what it finds.
 */
#include "Parameters.h"

namespace vantoli
{
namespace
{
juce::String slotId (int slot, const char* suffix) { return "slot" + juce::String (slot) + suffix; }

juce::String slotName (int slot, const char* suffix) { return "Slot " + juce::String (slot + 1) + " " + suffix; }

// Every parameter carries version hint 1.
juce::ParameterID pid (const juce::String& id) { return { id, 1 }; }

std::unique_ptr<juce::AudioParameterFloat> decibels (const juce::String& id, const juce::String& name)
{
    // Gains run from -24 to +24 dB in 0.1 dB steps on a linear scale and default to 0 dB.
    return std::make_unique<juce::AudioParameterFloat> (pid (id), name, juce::NormalisableRange<float> (-24.0f, 24.0f, 0.1f, 1.0f), 0.0f,
                                                        juce::AudioParameterFloatAttributes().withLabel ("dB"));
}

std::unique_ptr<juce::AudioParameterFloat> crossover (const juce::String& id, const juce::String& name, float defaultHz)
{
    // A skew of 0.25 gives the low frequencies more of the control's travel across 20 Hz to 20 kHz
    // in 1 Hz steps.
    return std::make_unique<juce::AudioParameterFloat> (pid (id), name, juce::NormalisableRange<float> (20.0f, 20000.0f, 1.0f, 0.25f), defaultHz,
                                                        juce::AudioParameterFloatAttributes().withLabel ("Hz"));
}
} // namespace

juce::String slotBypassId (int slot) { return slotId (slot, "_bypass"); }
juce::String slotInputId (int slot) { return slotId (slot, "_input"); }
juce::String slotTrimId (int slot) { return slotId (slot, "_trim"); }
juce::String slotLinkId (int slot) { return slotId (slot, "_link"); }
juce::String slotQualityId (int slot) { return slotId (slot, "_quality"); }
juce::String slotBandsId (int slot) { return slotId (slot, "_bands"); }
juce::String slotLowHzId (int slot) { return slotId (slot, "_xlow"); }
juce::String slotHighHzId (int slot) { return slotId (slot, "_xhigh"); }
juce::String slotSlopeId (int slot) { return slotId (slot, "_slope"); }
juce::String slotAutoGainId (int slot) { return slotId (slot, "_autogain"); }

juce::AudioProcessorValueTreeState::ParameterLayout makeLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterBool> (pid (globalBypassId), "Bypass", false));
    layout.add (decibels (globalOutputId, "Output"));

    for (int i = 0; i < numSlots; ++i)
    {
        layout.add (std::make_unique<juce::AudioParameterBool> (pid (slotBypassId (i)), slotName (i, "Bypass"), false));
        layout.add (decibels (slotInputId (i), slotName (i, "Input")));
        // The trim id appears to the host under the name "Output".
        layout.add (decibels (slotTrimId (i), slotName (i, "Output")));
        layout.add (std::make_unique<juce::AudioParameterBool> (pid (slotLinkId (i)), slotName (i, "Link"), false));
        // Quality runs from 0 to 1 and defaults to 1, the same full quality that buildModule
        // builds with.
        layout.add (std::make_unique<juce::AudioParameterFloat> (pid (slotQualityId (i)), slotName (i, "Quality"),
                                                                 juce::NormalisableRange<float> (0.0f, 1.0f, 0.001f, 1.0f), 1.0f));
        layout.add (std::make_unique<juce::AudioParameterChoice> (
            pid (slotBandsId (i)), slotName (i, "Bands"),
            juce::StringArray { "None", "Low", "Mid", "Low + Mid", "High", "Low + High", "Mid + High", "All bands" }, 7));
        layout.add (crossover (slotLowHzId (i), slotName (i, "Low Crossover"), 200.0f));
        layout.add (crossover (slotHighHzId (i), slotName (i, "High Crossover"), 2000.0f));
        layout.add (std::make_unique<juce::AudioParameterChoice> (pid (slotSlopeId (i)), slotName (i, "Slope"),
                                                                  juce::StringArray { "6 dB/oct", "12 dB/oct", "24 dB/oct" }, 2));
        layout.add (std::make_unique<juce::AudioParameterBool> (pid (slotAutoGainId (i)), slotName (i, "Auto Level"), false));
    }
    return layout;
}
} // namespace vantoli
