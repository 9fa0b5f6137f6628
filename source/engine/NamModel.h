#pragma once

#include <memory>

#include <juce_core/juce_core.h>

#include "nam/dsp.h"

namespace vantoli
{
// What a capture says about itself that the slot uses.
struct NamModelInfo
{
    double expectedSampleRate = -1.0;
    bool slimmable = false;
    juce::String name;
    int inputChannels = 1;
    int outputChannels = 1;
};

// One loaded capture: the model, its size-change interface (null when it cannot be
// slimmed) and the last quality given to it. Files are read by the loading library; the
// engine only runs what it is given.
class NamModel
{
public:
    // Records the quality and, for a capture that can be slimmed, changes its size.
    // Message or loader thread; may throw the engine's exception.
    void setQuality (double value);

    std::unique_ptr<nam::DSP> dsp;
    nam::SlimmableModel* slimmable = nullptr;
    NamModelInfo info;
    double quality = 1.0;
};

} // namespace vantoli
