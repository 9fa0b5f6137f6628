#pragma once

#include <exception>
#include <memory>
#include <vector>

#include <juce_core/juce_core.h>
#include <nlohmann/json_fwd.hpp>

#include "nam/dsp.h"

namespace vantoli
{
// What a capture says about itself.
struct NamModelInfo
{
    juce::String architecture;
    juce::String version;
    double expectedSampleRate = -1.0;
    bool hasLoudness = false;
    double loudness = 0.0;
    bool hasInputLevel = false;
    double inputLevel = 0.0;
    bool hasOutputLevel = false;
    double outputLevel = 0.0;
    bool slimmable = false;
    std::vector<double> sizeBreakpoints;
    juce::String name;
    juce::String modeledBy;
    juce::String gearMake;
    juce::String gearModel;
    juce::String gearType;
    int inputChannels = 1;
    int outputChannels = 1;
};

// One loaded capture: the model, its size-change interface (null when it cannot be
// slimmed) and the last quality given to it.
class NamModel
{
public:
    // Loads a .nam file off the audio thread. On failure returns null and a message for
    // the user in error; never throws.
    static std::unique_ptr<NamModel> loadFromFile (const juce::File& file, juce::String& error);

    // Records the quality and, for a capture that can be slimmed, changes its size.
    // Message or loader thread; may throw the engine's exception.
    void setQuality (double value);

    std::unique_ptr<nam::DSP> dsp;
    nam::SlimmableModel* slimmable = nullptr;
    NamModelInfo info;
    double quality = 1.0;
};

// The text of a metadata field, or empty when it is missing, not a string, or one of the
// placeholders exporters write for "no value".
juce::String metadataString (const nlohmann::json& metadata, const char* key);

// "file name: what()" for an exception thrown while loading a file, or the unknown-error text.
juce::String loadErrorText (const juce::File& file, std::exception_ptr thrown);

// Switches the engine to its fast tanh, once per process.
void enableNamFastMath();

// The message shown when captures cannot run on this processor.
extern const char* const noAvx2Message;
} // namespace vantoli
