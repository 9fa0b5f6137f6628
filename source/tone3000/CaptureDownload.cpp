/*
 * Downloads one capture for an apply request and records it. The code reads the model's details,
 * makes the tone's folder in the library, picks a free file name, and streams the file there with
 * the user's token while reporting progress. It then writes a sidecar beside the file and adds a
 * history entry. Each step that fails returns at once with a message, so no history entry is added
 * for a failed download.
 */
#include "CaptureDownload.h"

#include "CaptureLibrary.h"
#include "CatalogueReading.h"

namespace vantoli
{
namespace
{
// A failed outcome carries only the message, with an empty entry and name.
ApplyOutcome failed (juce::String message) { return { false, std::move (message), {}, {} }; }
} // namespace

ApplyOutcome downloadCapture (Tone3000Client& client, History& history, const juce::File& libraryFolder,
                              const ApplyRequest& request, const DownloadProgress::Send& progress)
{
    // Escaped, so an id from the page can only ever name a capture, not another endpoint.
    const auto response = client.request ("GET", "/models/" + juce::URL::addEscapeChars (request.modelId, true));
    if (! response.isSuccess())
        return failed (response.error.isNotEmpty() ? response.error : juce::String ("Could not read that model."));
    const auto answer = response.json();
    if (! answer.isObject())
        return failed ("That model could not be read.");
    const auto model = catalogue::readModel (answer);
    // A model without an id or a download link cannot be stored.
    if (model.id.isEmpty() || model.modelUrl.isEmpty())
        return failed ("That model has no download link.");

    const auto toneFolder = libraryFolder.getChildFile (library::toneFolderName (request.title, request.toneId));
    // createDirectory also succeeds when the folder already exists, so a tone applied again reuses
    // its folder.
    if (! toneFolder.createDirectory())
        return failed ("Could not create " + toneFolder.getFullPathName());

    const auto token = client.currentAccessToken();
    if (token.isEmpty())
        return failed ("Sign in to TONE3000 to download models.");

    const auto captureFile = library::captureFileFor (toneFolder, request.toneId, model);
    // An empty File means every candidate name was taken.
    if (captureFile == juce::File())
        return failed ("Could not find a free file name in " + toneFolder.getFullPathName());
    juce::String downloadError;
    DownloadProgress report (progress);
    // Forwards the received and announced byte counts to the progress report for each chunk.
    const auto onChunk = [&report] (juce::int64 received, juce::int64 announced) { report.update (received, announced); };
    if (! http::downloadToFile (model.modelUrl, captureFile, token, onChunk, nullptr, &downloadError,
                                client.captureChannel()))
        return failed (downloadError);

    T3kTone tone;
    tone.id = request.toneId;
    tone.title = request.title;
    tone.gear = request.gear;
    library::writeSidecar (tone, model, captureFile);

    HistoryEntry entry;
    entry.modelId = request.modelId;
    entry.toneId = request.toneId;
    entry.title = request.title;
    entry.modelName = model.name;
    entry.path = captureFile.getFullPathName();
    entry.gear = request.gear;
    // The format is "ir" for files the library counts as impulse responses, and "nam" otherwise.
    entry.format = library::isIrFile (captureFile) ? "ir" : "nam";
    entry.architecture = model.architecture;
    entry.imageKey = request.imageKey;
    entry.appliedAtMs = 0;
    history.add (entry);

    // The reported name is the model's name, or the request's title when the model has none.
    return { true, "Applied", entry, model.name.isNotEmpty() ? model.name : request.title };
}
} // namespace vantoli
