#pragma once

#include <juce_core/juce_core.h>

namespace vantoli
{
// Opens an address in the player's default web browser without waiting for it; false
// when no browser could be started. Linux: xdg-open, started directly (no shell sees the
// address). Elsewhere: the system's own way.
bool openInDefaultBrowser (const juce::String& url);
} // namespace vantoli
