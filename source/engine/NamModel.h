#pragma once

#include <memory>
#include <vector>

#include <juce_core/juce_core.h>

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
// slimmed) and the last quality given to it. Files are read by the loading library,
// which defines loadFromFile; the engine only runs what it is given.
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

} // namespace vantoli
