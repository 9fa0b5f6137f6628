#pragma once

#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include "EditorModel.h"
#include "HostKeyForwarding.h"
#include "WindowSession.h"

namespace vantoli
{
// The plug-in's window: one web view showing the page, talking to the processor
// through this window's session. Space presses the page hands back go to the host.
class VantoliEditor : public juce::AudioProcessorEditor
{
public:
    VantoliEditor (juce::AudioProcessor& owner, EditorModel& model);
    ~VantoliEditor() override;

    void resized() override;

    // Runs on `hostSpace`: gives the key to the host's window, at most once per 1.2 s,
    // never in the standalone application.
    void forwardSpaceToHost();

    WindowSession& getSession() noexcept { return session; }

    static constexpr int initialWidth = 1240, initialHeight = 820;

private:
    WindowSession session;
    SpaceForwarder spaceForwarder;
    std::unique_ptr<juce::WebBrowserComponent> browser;
    juce::Label failure;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VantoliEditor)
};
} // namespace vantoli
