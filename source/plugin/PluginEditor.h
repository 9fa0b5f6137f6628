/*
 * Declares the window factory so callers need only a forward-declared processor.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class VantoliProcessor;

// The plug-in's window.
juce::AudioProcessorEditor* createVantoliEditor (VantoliProcessor& processor);
