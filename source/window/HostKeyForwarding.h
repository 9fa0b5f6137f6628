#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vantoli
{
// Hands a space-bar press to the host's main window, since the web view keeps the
// keyboard: finds the largest visible, titled top-level window of this process that is
// not the editor's, focuses and raises it, and sends it a space key press and release.
// False when there is no such window. Implemented per window system (X11, AppKit); a
// platform without one forwards nothing.
bool sendSpaceToHostWindow (juce::Component& editor);

// The rate limit of space presses handed to the host: at most one per 1200 ms.
class SpaceRateLimit
{
public:
    static constexpr double minimumGapMs = 1200.0;

    // True (and the time remembered) when a press at this time may go to the host.
    bool allow (double nowMs) noexcept
    {
        if (nowMs - lastHostSpaceMs < minimumGapMs)
            return false;
        lastHostSpaceMs = nowMs;
        return true;
    }

private:
    double lastHostSpaceMs = -1.0e9;
};

// What the editor does with a space press the page hands back: nothing in the
// standalone application (there is no host), otherwise the key goes to the host's window
// at most once per 1200 ms.
class SpaceForwarder
{
public:
    explicit SpaceForwarder (bool isStandalone) : standalone (isStandalone) {}

    // True when a key press was sent.
    bool forward (juce::Component& editor, double nowMs)
    {
        if (standalone || ! limit.allow (nowMs))
            return false;
        return sendSpaceToHostWindow (editor);
    }

private:
    bool standalone;
    SpaceRateLimit limit;
};
} // namespace vantoli
