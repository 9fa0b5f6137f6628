#include "PluginProcessor.h"

// JUCE's plug-in entry: every format wrapper creates the processor through this.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new VantoliProcessor(); }
