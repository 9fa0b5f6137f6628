#pragma once

#include <juce_core/juce_core.h>

namespace vantoli
{
// The folder "Vantoli" in the user's application-data folder (~/.config on Linux, the
// user's Library folder on macOS): tokens, history, artwork, web view data.
inline juce::File appDataFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Vantoli");
}
} // namespace vantoli
