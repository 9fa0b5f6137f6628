/*
 * Classifies files by extension and answers pick requests asynchronously. ChooserFilePicker keeps
 * its juce::FileChooser while it is open and remembers the folder of the last chosen file. Its
 * callbacks hold a weak_ptr to its alive flag, so they do nothing once the picker is destroyed.
 * FixedFilePicker posts its one stored file.
 */
#include "FilePicker.h"

#include "FileKinds.h"

namespace vantoli
{
juce::String FilePicker::formatOf (const juce::File& file)
{
    const auto extension = file.getFileExtension().toLowerCase();
    if (extension == ".nam")
        return "nam";
    if (isImpulseResponseExtension (extension))
        return "ir";
    return {};
}

ChooserFilePicker::ChooserFilePicker (juce::File startFolder) : lastFolder (std::move (startFolder)) {}

ChooserFilePicker::~ChooserFilePicker() { *alive = false; }

void ChooserFilePicker::pick (Done done)
{
    // A request made while a chooser is open is dropped, and its done never runs.
    if (chooser != nullptr)
        return;
    const auto folder = lastFolder.isDirectory() ? lastFolder
                                                 : juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    chooser = std::make_unique<juce::FileChooser> ("Open a capture or impulse response", folder, loadablePatterns);
    const auto flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
    chooser->launchAsync (flags, [this, token = std::weak_ptr<bool> (alive), done = std::move (done)] (const juce::FileChooser& c) {
        const auto file = c.getResult();
        if (token.expired())
            return;
        // A cancelled chooser gives an empty File, which leaves the remembered folder as it was.
        if (file != juce::File())
            lastFolder = file.getParentDirectory();
        // The chooser is finished with: release it after this callback has returned.
        juce::MessageManager::callAsync ([this, token] {
            if (! token.expired())
                chooser.reset();
        });
        if (done != nullptr)
            done (file);
    });
}

void FixedFilePicker::pick (Done done)
{
    juce::MessageManager::callAsync ([file = answer, done = std::move (done)] {
        if (done != nullptr)
            done (file);
    });
}
} // namespace vantoli
