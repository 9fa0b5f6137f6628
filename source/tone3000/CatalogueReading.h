#pragma once

#include "Catalogue.h"

namespace vantoli::catalogue
{
// Readers of the service's answers: missing fields read as empty text or 0.
T3kTone readTone (const juce::var& object);
T3kToneList readToneList (const juce::var& answer);
T3kModel readModel (const juce::var& object);

// What the page is sent of a tone: its fields, and the artwork key and address of its
// first image when it has one.
juce::var tonePageObject (const T3kTone& tone);

// What the page is sent of a capture; the download address stays on this side.
juce::var modelPageObject (const T3kModel& model);

// A capture whose download, without its query, ends in the extension of an impulse
// response (FileKinds.h) is one.
bool isImpulseResponseUrl (const juce::String& downloadUrl);
} // namespace vantoli::catalogue
