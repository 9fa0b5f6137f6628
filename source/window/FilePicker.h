#pragma once

#include <functional>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

namespace vantoli
{
// Asks the player for a capture or impulse-response file from disk. Lives on the
// message thread; `done` runs there later with the chosen file, or with no file
// when the player cancelled.
class FilePicker
{
public:
    using Done = std::function<void (const juce::File&)>;

    virtual ~FilePicker() = default;
    virtual void pick (Done done) = 0;

    // The wildcard of every file a slot can load.
    static constexpr const char* loadablePatterns = "*.nam;*.wav;*.aif;*.aiff;*.flac";

    // "nam", "ir", or empty for a file no slot can load.
    static juce::String formatOf (const juce::File& file);
};

// The system's file chooser, opened asynchronously, starting in the folder the last
// file was picked from. A second request while one chooser is open is ignored.
class ChooserFilePicker final : public FilePicker
{
public:
    explicit ChooserFilePicker (juce::File startFolder);
    ~ChooserFilePicker() override;

    void pick (Done done) override;

private:
    juce::File lastFolder;
    std::unique_ptr<juce::FileChooser> chooser;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);
};

// Answers every request with one file, as if the player had chosen it (tests).
class FixedFilePicker final : public FilePicker
{
public:
    explicit FixedFilePicker (juce::File file) : answer (std::move (file)) {}

    void pick (Done done) override;

private:
    juce::File answer;
};
} // namespace vantoli
