#pragma once

#include <juce_core/juce_core.h>

namespace vantoli
{
// What the page's `apply` asks for: one capture, meant for one slot.
struct ApplyRequest
{
    juce::String toneId, modelId, title, gear, imageKey;
    int slot = 0;
};
} // namespace vantoli
