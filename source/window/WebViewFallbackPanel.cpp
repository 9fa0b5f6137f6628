/*
 * Shows labels, a read-only command field and two buttons in place of the web view. The
 * constructor styles every child and shows the command rows only when there is an install command.
 * It shows the buttons only when an address maker was given. resized lays out only the visible
 * rows, so hidden ones take no space. Each click asks for a fresh address and reports the outcome
 * in openResult.
 */
#include "WebViewFallbackPanel.h"

namespace vantoli
{
namespace
{
// One palette, shared by paint and the styling helpers.
const juce::Colour background (0xff15171a), text (0xffe8e6e1), quiet (0xffa9a59c), field (0xff23262b);

void styleLabel (juce::Label& label, const juce::String& content, float height, juce::Colour colour)
{
    label.setText (content, juce::dontSendNotification);
    label.setFont (juce::Font (height));
    label.setColour (juce::Label::textColourId, colour);
    label.setJustificationType (juce::Justification::topLeft);
    // A scale of 1.0 keeps the label from squashing glyphs to fit.
    label.setMinimumHorizontalScale (1.0f);
}

// Read-only but selectable, so the text can be copied.
void styleField (juce::TextEditor& editor, const juce::String& content)
{
    // false: setting the text sends no change notification.
    editor.setText (content, false);
    editor.setReadOnly (true);
    editor.setCaretVisible (false);
    editor.setFont (juce::Font (juce::Font::getDefaultMonospacedFontName(), 15.0f, juce::Font::plain));
    editor.setColour (juce::TextEditor::backgroundColourId, field);
    editor.setColour (juce::TextEditor::textColourId, text);
    editor.setColour (juce::TextEditor::outlineColourId, field.brighter (0.2f));
}
} // namespace

WebViewFallbackPanel::WebViewFallbackPanel (const juce::String& missing, const juce::String& installCommand,
                                            std::function<juce::String()> addressMaker, std::function<bool (const juce::String&)> opener)
    : newAddress (std::move (addressMaker)), open (std::move (opener))
{
    styleLabel (heading, "Vantoli's page cannot be shown in this window.", 22.0f, text);
    styleLabel (missingLine, missing, 16.0f, text);
    styleLabel (commandHint, "To fix it, run this in a terminal, then close and reopen the window:", 15.0f, quiet);
    // The hint is chosen once, here. If the server stops later, a click reports it in openResult
    // instead.
    styleLabel (browserHint, canOpenPage() ? "Or use Vantoli in your web browser, while this window stays open:"
                                           : "The page server of this window did not start either.",
                15.0f, quiet);
    styleLabel (openResult, {}, 15.0f, quiet);
    styleField (command, installCommand);

    // These four are always shown. openResult starts empty and is filled by the first click.
    for (auto* c : std::initializer_list<juce::Component*> { &heading, &missingLine, &browserHint, &openResult })
        addAndMakeVisible (c);
    if (installCommand.isNotEmpty())
    {
        addAndMakeVisible (commandHint);
        addAndMakeVisible (command);
    }
    if (canOpenPage())
    {
        addAndMakeVisible (openButton);
        addAndMakeVisible (copyButton);
    }
    // Enabled follows the same condition as visibility, so without an address maker the buttons
    // are both hidden and disabled.
    openButton.setEnabled (canOpenPage());
    copyButton.setEnabled (canOpenPage());
    // The lambdas capture this. The buttons are members, so they are destroyed with the panel.
    openButton.onClick = [this] { openInBrowser(); };
    copyButton.onClick = [this] { copyAddress(); };
}

void WebViewFallbackPanel::openInBrowser()
{
    // A new address is asked for on each click, since the panel's own text says an address opens
    // the page once. Returning the void setText call doubles as the early exit.
    const auto address = newAddress ? newAddress() : juce::String();
    if (address.isEmpty())
        return openResult.setText ("The page server of this window has stopped: close and reopen the window.", juce::dontSendNotification);
    // Short-circuit: a missing opener counts as a failure and is never called.
    const bool opened = open && open (address);
    openResult.setText (opened ? "Opened in your browser. Closing this window closes the page there too."
                               : "No browser could be started (xdg-open is part of xdg-utils). Copy the address into one instead.",
                        juce::dontSendNotification);
}

void WebViewFallbackPanel::copyAddress()
{
    const auto address = newAddress ? newAddress() : juce::String();
    if (address.isEmpty())
        return openResult.setText ("The page server of this window has stopped: close and reopen the window.", juce::dontSendNotification);
    // The address goes on the clipboard as it is. The message then tells the player of its
    // 30-second limit.
    juce::SystemClipboard::copyTextToClipboard (address);
    openResult.setText ("Address copied. It opens the page once, in the next 30 seconds: paste it into a browser now.",
                        juce::dontSendNotification);
}

void WebViewFallbackPanel::paint (juce::Graphics& g) { g.fillAll (background); }

void WebViewFallbackPanel::resized()
{
    // With a width of 1000, reducing by 48 leaves 904, and jmin caps the width at 860. With a
    // width of 600, both give 504.
    auto area = getLocalBounds().reduced (48, 40).withWidth (juce::jmin (getWidth() - 96, 860));
    // Each row takes a strip off the top of the area, then discards the gap below it.
    const auto row = [&area] (int height, int gapAfter) {
        auto r = area.removeFromTop (height);
        area.removeFromTop (gapAfter);
        return r;
    };
    heading.setBounds (row (32, 12));
    missingLine.setBounds (row (44, 20));
    // This is the field's own visibility flag, set in the constructor only when there is an
    // install command.
    if (command.isVisible())
    {
        commandHint.setBounds (row (22, 6));
        command.setBounds (row (32, 24));
    }
    browserHint.setBounds (row (22, 6));
    if (openButton.isVisible())
    {
        // Two 180-pixel buttons side by side, with 12 pixels between them.
        auto buttons = row (36, 12);
        openButton.setBounds (buttons.removeFromLeft (180));
        buttons.removeFromLeft (12);
        copyButton.setBounds (buttons.removeFromLeft (180));
    }
    // The last row needs no gap after it.
    openResult.setBounds (row (44, 0));
}
} // namespace vantoli
