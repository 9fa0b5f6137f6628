#pragma once

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

namespace vantoli
{
// What the window shows instead of a blank area when its web view cannot work: what is
// missing, the command that installs it, and a button that opens the same page, served
// by this window's page server, in the default browser.
class WebViewFallbackPanel : public juce::Component
{
public:
    // `address` is the page's address with its token, or empty when the page server did
    // not start (the button is then disabled). `open` runs on a click and says whether a
    // browser could be started.
    WebViewFallbackPanel (const juce::String& missing, const juce::String& installCommand,
                          const juce::String& address, std::function<bool (const juce::String&)> open);

    const juce::String& getAddress() const noexcept { return address; }
    juce::Button& getOpenButton() noexcept { return openButton; }
    juce::String getMissingText() const { return missingLine.getText(); }
    juce::String getInstallCommand() const { return command.getText(); }
    juce::String getOpenResultText() const { return openResult.getText(); }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void openInBrowser();

    juce::String address;
    std::function<bool (const juce::String&)> open;

    juce::Label heading, missingLine, commandHint, browserHint, openResult;
    juce::TextEditor command, addressField;
    juce::TextButton openButton { "Open in browser" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebViewFallbackPanel)
};
} // namespace vantoli
