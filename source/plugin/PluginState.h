#pragma once

#include <array>
#include <optional>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "Parameters.h"

namespace vantoli
{
// The state blob the host saves: JUCE's binary XML form of the parameter tree, with the
// chain text and each slot's settled automatic level as attributes of the root.
struct PluginState
{
    struct SlotLevel
    {
        bool settled = false;
        float db = 0.0f;
    };

    struct Restored
    {
        juce::ValueTree tree;
        juce::String chainJson;
        std::vector<std::optional<float>> levels; // one per field present; empty fields are nullopt
    };

    static void write (juce::AudioProcessorValueTreeState& parameters, const juce::String& chainJson,
                       const std::array<SlotLevel, numSlots>& levels, juce::MemoryBlock& destData);

    // Nothing when the blob is not a state of ours, or holds text JUCE's XML reader cannot
    // take safely: not UTF-8, nested too deeply (TextChecks.h), or declaring a document type. A level that is not a finite number
    // (or a text JUCE's number reader cannot take safely) reads as 0 dB.
    static std::optional<Restored> read (const void* data, int sizeInBytes);

    // Gives every parameter of a restored tree whose value is not a finite number (or a
    // text JUCE's number reader cannot take safely, TextChecks.h) its default value.
    static void resetNonFiniteValues (juce::ValueTree& tree, juce::AudioProcessorValueTreeState& parameters);

    static juce::String levelsText (const std::array<SlotLevel, numSlots>& levels);
    static std::vector<std::optional<float>> parseLevels (const juce::String& text);
};
} // namespace vantoli
