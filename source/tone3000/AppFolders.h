#pragma once

#include <juce_core/juce_core.h>

namespace vantoli
{
// The folder "Vantoli" in the user's application-data folder (~/.config on Linux, the
// user's Library folder on macOS): tokens, history, artwork, web view data. Whoever
// writes into it, or into a folder inside it, first makes sure of that folder with
// ensurePrivateFolder (OwnerOnly.h), which creates missing folders for their owner only.
inline juce::File appDataFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Vantoli");
}
} // namespace vantoli
