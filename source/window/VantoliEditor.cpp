#include "VantoliEditor.h"

namespace vantoli
{
VantoliEditor::VantoliEditor (juce::AudioProcessor& owner, EditorModel& m)
    : juce::AudioProcessorEditor (owner), session (m), spaceForwarder (m.isStandalone())
{
    session.getProtocol().onHostSpace = [this] { forwardSpaceToHost(); };

#if VANTOLI_JUCE_WEB_BRIDGE
    addAndMakeVisible (session.getBrowser());
#else
    if (session.start())
    {
        browser = std::make_unique<juce::WebBrowserComponent>();
        addAndMakeVisible (*browser);
        browser->goToURL (session.getPageUrl());
    }
    else
    {
        failure.setText (session.lastError(), juce::dontSendNotification);
        failure.setJustificationType (juce::Justification::centred);
        addAndMakeVisible (failure);
    }
#endif

    setResizable (true, true);
    setResizeLimits (900, 600, 3000, 2000);
    setSize (initialWidth, initialHeight);
}

VantoliEditor::~VantoliEditor()
{
    session.getProtocol().onHostSpace = nullptr;
#if ! VANTOLI_JUCE_WEB_BRIDGE
    browser.reset();
#endif
}

void VantoliEditor::resized()
{
#if VANTOLI_JUCE_WEB_BRIDGE
    session.getBrowser().setBounds (getLocalBounds());
#else
    if (browser != nullptr)
        browser->setBounds (getLocalBounds());
    failure.setBounds (getLocalBounds());
#endif
}

void VantoliEditor::forwardSpaceToHost()
{
    spaceForwarder.forward (*this, juce::Time::getMillisecondCounterHiRes());
}
} // namespace vantoli
