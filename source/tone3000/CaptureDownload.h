#pragma once

#include "ApplyRequest.h"
#include "DownloadProgress.h"
#include "History.h"
#include "Tone3000Client.h"

namespace vantoli
{
// How an `apply` ended: the text for the page and, when done, what was saved.
struct ApplyOutcome
{
    bool done = false;
    juce::String message;
    HistoryEntry saved; // when done
    juce::String name;  // the capture's name, or the tone's title when it has none
};

// Looks the capture up, downloads it into the tone's folder of the library, writes its
// description file beside it and records it in the history. While the file comes in,
// `progress` (when given) gets the texts of DownloadProgress. Blocks; worker threads only.
ApplyOutcome downloadCapture (Tone3000Client& client, History& history, const juce::File& libraryFolder,
                              const ApplyRequest& request, const DownloadProgress::Send& progress = {});
} // namespace vantoli
