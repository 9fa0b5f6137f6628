#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <juce_core/juce_core.h>

// Command line of vantoli-render.
struct RenderOptions
{
    juce::File input;
    juce::File output;
    std::optional<juce::File> chain;
    std::optional<juce::File> state;
    std::vector<std::pair<juce::String, float>> parameters;
    std::optional<double> rate;
    int block = 512;
    std::optional<int> outChannels;
    std::optional<juce::File> saveState;
    double timeoutSeconds = 60.0;

    // Fills options from argv; on failure returns a message for the user.
    static std::optional<juce::String> parse (int argc, char** argv, RenderOptions& options);
    static const char* usage();
    // The usage, the options and the exit statuses, for --help.
    static juce::String help();
};
