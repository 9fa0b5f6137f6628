/*
 * Off Linux the platform's web view is assumed present, so only VANTOLI_NO_WEBVIEW disables it.
 * There are no libraries to prepare, and linking always fails.
 */
#include "WebViewProbe.h"

namespace vantoli
{
WebViewProbe probeWebView()
{
    // getIntValue reads a leading integer: "1" disables, while unset, "0" or text leaves the view
    // on.
    if (juce::SystemStats::getEnvironmentVariable ("VANTOLI_NO_WEBVIEW", {}).getIntValue() != 0)
        return { false, "The web view is turned off: VANTOLI_NO_WEBVIEW is set in the host's environment.", {} };
    return {};
}

bool prepareJuceWebViewLibraries() { return true; }

bool linkLibraryAs (const juce::File&, const juce::String&, const juce::String&) { return false; }
} // namespace vantoli
