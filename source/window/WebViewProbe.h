#pragma once

#include <juce_core/juce_core.h>

namespace vantoli
{
// Whether the window can show its page in an embedded web view on this machine, and when
// it cannot, what is missing and how to get it.
struct WebViewProbe
{
    bool usable = true;
    juce::String missing;        // one line for the player
    juce::String installCommand; // the command that installs what is missing, or empty
};

// On Linux: an X11 display, and our web-view program (vantoli-webview) beside this
// binary; whether GTK 3 and WebKitGTK load is learnt when it starts, since loading them
// into the host's process could upset a host built on another GTK. Elsewhere the
// platform's web view is always there. Setting VANTOLI_NO_WEBVIEW=1 in the environment
// makes the probe fail, for players whose web view misbehaves and for tests.
WebViewProbe probeWebView();

// JUCE's own Linux web view (still the sign-in window's) opens GTK 3 and WebKitGTK by
// their unversioned names (libgtk-3.so, libwebkit2gtk-4.0.so), which only Debian's -dev
// packages provide. Where only the versioned libraries exist, this makes links with those
// names in the folder "library-links" beside this binary, which its run path names (the
// build and the installer make that folder: it must be there when the binary loads).
// True when both names open afterwards; elsewhere always true.
bool prepareJuceWebViewLibraries();

// Makes `folder`/`linkName` a link to the library the dynamic linker finds as
// `libraryName`; true when the link is there afterwards. Linux only.
bool linkLibraryAs (const juce::File& folder, const juce::String& linkName, const juce::String& libraryName);
} // namespace vantoli
