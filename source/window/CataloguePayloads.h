#pragma once

#include "CaptureDownload.h"
#include "CatalogueRequests.h"

// The payloads of the events that carry the catalogue's results to the page; the
// download addresses of captures stay on this side.
namespace vantoli::payloads
{
// A tone: its fields, and the artwork key and address of its first image when it has one.
juce::var tone (const T3kTone& t);

// A capture: id, name, size, architecture and whether it is an impulse response.
juce::var model (const T3kModel& m);

// `browseResults`: the tones, the totals and the page, whether they add to the list shown,
// and the error.
juce::var browseResults (const catalogue::BrowseResult& result, bool append);

// `modelsResult`: the tone's captures and the error.
juce::var modelsResult (const catalogue::ModelsResult& result, const juce::String& toneId);

// `favoriteState`: what the favourite is now, whether it went back, and the error.
juce::var favoriteState (const catalogue::FavoriteResult& result, const juce::String& toneId);

// `applyState` at the end of a download: the saved capture's fields when done, then
// `modelId`, `state` and `message`.
juce::var applyState (const ApplyOutcome& outcome, const ApplyRequest& request);
} // namespace vantoli::payloads
