#include "PluginEditor.h"

#include "PluginProcessor.h"

juce::AudioProcessorEditor* createVantoliEditor (VantoliProcessor& processor)
{
    // A plain parameter view until the web page window exists.
    return new juce::GenericAudioProcessorEditor (processor);
}
