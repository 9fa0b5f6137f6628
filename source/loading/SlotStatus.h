/*
 * Holds what one slot shows: its state, name, message, flags and auto-gain figures. The state is a
 * plain int, and stateText reads any value other than loading, ready or failed as "empty".
 */
#pragma once

#include <juce_core/juce_core.h>

namespace vantoli
{
// What the window shows for one slot.
struct SlotStatus
{
    enum State
    {
        empty = 0,
        loading = 1,
        ready = 2,
        failed = 3
    };

    int state = empty;
    juce::String name;
    juce::String message;
    bool resampling = false;
    bool truncated = false;
    bool slimmable = false;
    float autoGainDb = 0.0f;
    bool autoGainSettled = false;

    static const char* stateText (int state) noexcept
    {
        switch (state)
        {
            case loading: return "loading";
            case ready: return "ready";
            case failed: return "failed";
            default: return "empty";
        }
    }
};
} // namespace vantoli
