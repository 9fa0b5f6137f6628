#pragma once

#include <memory>
#include <string>
#include <sys/types.h>

#include <juce_gui_extra/juce_gui_extra.h>

namespace vantoli
{
// The page shown by our own web-view program, vantoli-webview (source/webview), embedded
// over XEmbed: WebKitGTK never runs inside the host's process. Linux only.
//
// The program starts when the view is first on screen (hosts create editors they never
// show, some without a display) and ends with the view: its standard input is a pipe
// whose only write end this view holds, so closing the view, or the host dying in any
// way, ends it. It is always reaped, without the message thread waiting on it for long.
class HelperWebView : public juce::Component,
                      private juce::Timer
{
public:
    struct Callbacks
    {
        std::function<void (const juce::String& url)> openExternal; // a link off the page
        // The program could not show the page: why, and the command that installs what is
        // missing (or empty).
        std::function<void (const juce::String& why, const juce::String& installCommand)> failed;
    };

    HelperWebView (juce::File program, juce::String pageUrl, Callbacks callbacks);
    ~HelperWebView() override;

    void resized() override;
    void visibilityChanged() override { startWhenShowing(); }
    void parentHierarchyChanged() override { startWhenShowing(); }

    // The running program's process id, or 0.
    int getHelperProcessId() const noexcept { return (int) processId; }
    bool isEmbedded() const noexcept { return embedded != nullptr; }

    // How long the view waits for the program to end on its own before killing it.
    static constexpr int exitGraceMs = 100;

private:
    void startWhenShowing();
    bool start();
    void stop();
    void timerCallback() override;
    bool handleLine (const juce::String& line); // false when the view failed
    void fail (const juce::String& why, const juce::String& installCommand = {});

    const juce::File program;
    const juce::String pageUrl;
    Callbacks callbacks;

    pid_t processId = 0;
    int lifeline = -1;   // the write end of the program's standard input
    int fromProgram = -1; // the read end of its standard output
    std::string pendingOutput; // what the program wrote after its last complete line
    bool attempted = false;
    juce::uint32 startedMs = 0, outputClosedMs = 0;
    std::unique_ptr<juce::XEmbedComponent> embedded;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HelperWebView)
};

// vantoli-webview beside the binary this code is in (the plug-in's .so inside its bundle,
// or the Standalone program), found through the dynamic linker, never through PATH;
// VANTOLI_WEBVIEW_HELPER may name it by an absolute path instead (for tests).
juce::File webViewHelperBesideThisBinary();
} // namespace vantoli
