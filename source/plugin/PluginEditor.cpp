/*
 * Builds the plug-in window, handing the same processor in as both of the editor's arguments.
 */
#include "PluginEditor.h"

#include "PluginProcessor.h"
#include "VantoliEditor.h"

juce::AudioProcessorEditor* createVantoliEditor (VantoliProcessor& processor)
{
    return new vantoli::VantoliEditor (processor, processor);
}
