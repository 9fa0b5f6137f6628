#pragma once

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

namespace vantoli
{
// What the window shows instead of a blank area when its web view cannot work: what is
// missing, the command that installs it, and buttons that open the same page, served by
// this window's page server, in the default browser, or copy its address for any browser.
class WebViewFallbackPanel : public juce::Component
{
public:
    // `newAddress` gives a fresh address of the page that opens it once, for a short
    // while; it is empty when the page server did not start (the buttons are then
    // disabled). `open` runs on a click with such an address and says whether a browser
    // could be started.
    WebViewFallbackPanel (const juce::String& missing, const juce::String& installCommand,
                          std::function<juce::String()> newAddress, std::function<bool (const juce::String&)> open);

    bool canOpenPage() const noexcept { return newAddress != nullptr; }
    juce::Button& getOpenButton() noexcept { return openButton; }
    // Puts a fresh address on the clipboard.
    juce::Button& getCopyButton() noexcept { return copyButton; }
    juce::String getMissingText() const { return missingLine.getText(); }
    juce::String getInstallCommand() const { return command.getText(); }
    juce::String getOpenResultText() const { return openResult.getText(); }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void openInBrowser();
    void copyAddress();

    std::function<juce::String()> newAddress;
    std::function<bool (const juce::String&)> open;

    juce::Label heading, missingLine, commandHint, browserHint, openResult;
    juce::TextEditor command;
    juce::TextButton openButton { "Open in browser" }, copyButton { "Copy address" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebViewFallbackPanel)
};
} // namespace vantoli
