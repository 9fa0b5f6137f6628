#pragma once

#include "Catalogue.h"

namespace vantoli::catalogue
{
// Readers of the service's answers: missing fields read as empty text or 0.
T3kTone readTone (const juce::var& object);
T3kToneList readToneList (const juce::var& answer);
T3kModel readModel (const juce::var& object);

// A capture whose download, without its query, ends in the extension of an impulse
// response (FileKinds.h) is one.
bool isImpulseResponseUrl (const juce::String& downloadUrl);
} // namespace vantoli::catalogue
