/*
 * Opens the address with juce::URL's default-browser launch on non-Linux systems.
 */
#include "BrowserOpener.h"

namespace vantoli
{
bool openInDefaultBrowser (const juce::String& url) { return juce::URL (url).launchInDefaultBrowser(); }
} // namespace vantoli
