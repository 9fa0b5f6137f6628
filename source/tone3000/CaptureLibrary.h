#pragma once

#include <juce_core/juce_core.h>

#include "Catalogue.h"

// Names inside the capture library (one folder per tone, the capture files in it, a
// "t3k.json" description beside each) and the writing of the description.
namespace vantoli::library
{
// A text usable as one file or folder name on every desktop system: no separators or
// other characters file systems refuse, no control characters, no trailing dots or
// spaces, at most maxLength characters (and few enough UTF-8 bytes that the name plus
// ".t3k.json" or an extension and ".part" stays within the usual 255-byte limit), and
// a leading "_" (within those limits) before the device names Windows reserves and
// before a leading "~". The fallback, unchanged, when nothing is left.
juce::String legalPathComponent (const juce::String& name, const juce::String& fallback, int maxLength = 96);

// The folder name of a tone: its title, or its id when the title is empty; the id, or
// "Captures" when that leaves nothing either, when nothing usable is left. Both are made
// legal path components.
juce::String toneFolderName (const juce::String& title, const juce::String& toneId);

// The extension of the file behind a download URL, in lower case, without the dot, when
// it is one of the kinds the chain loads: "nam", "wav", "aif", "aiff" or "flac" (in any
// case). Anything else, or none, gives "nam": whatever the service lists as a capture is
// read as one, and a file that is not says so when it is loaded.
juce::String captureExtension (const juce::String& downloadUrl);

// The capture's file name ("model" when its name leaves nothing) and extension; from the
// second copy on, " (2)", " (3)"... before the extension, the name cut to make room.
juce::String captureFileName (const juce::String& modelName, const juce::String& downloadUrl, int copy = 1);

// Where a download of the capture goes in its tone's folder: its own file name when
// nothing is there or when what is there is this capture of this tone (its description
// names both), else the first free or own "Name (2).ext", "Name (3).ext"... A file that
// belongs to another tone or capture, or to no download at all, is never replaced. An
// empty file object when no name up to maxCopies is free.
juce::File captureFileFor (const juce::File& toneFolder, const juce::String& toneId, const T3kModel& model);
inline constexpr int maxCopies = 999;

// True when the description beside the capture file names this tone and capture.
bool isDownloadOf (const juce::File& captureFile, const juce::String& toneId, const juce::String& modelId);

// The description beside a capture: Clean.nam gives Clean.t3k.json.
juce::File sidecarFileFor (const juce::File& captureFile);

// True for impulse responses (".wav", ".aif", ".aiff" and ".flac", any case); everything
// else is a capture model.
bool isIrFile (const juce::File& file);

// ISO 8601 with milliseconds and the local UTC offset: 2026-03-01T14:05:09.042+01:00,
// or ...Z when the offset is zero.
juce::String isoTimeWithOffset (juce::Time time);

// The description text of a capture: a multi-line JSON object, CR LF line ends.
juce::String sidecarText (const T3kTone& tone, const T3kModel& model, juce::Time downloadedAt);

// Writes the description beside an existing capture file, replacing any earlier one
// in one step. Does nothing when the capture file is missing or is a folder; a write
// that fails leaves the earlier description and says nothing.
void writeSidecar (const T3kTone& tone, const T3kModel& model, const juce::File& captureFile);
} // namespace vantoli::library
