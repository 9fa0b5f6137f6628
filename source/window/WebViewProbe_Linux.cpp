#include "WebViewProbe.h"

#include "HelperWebView.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

namespace vantoli
{
namespace
{
struct Library
{
    const char* name;      // as JUCE opens it
    const char* versioned; // as the runtime package installs it
};

constexpr Library webViewLibraries[] = {
    { "libgtk-3.so", "libgtk-3.so.0" },
    { "libwebkit2gtk-4.0.so", "libwebkit2gtk-4.0.so.37" },
};

bool canOpen (const char* name)
{
    // From this binary, so the search uses its run path, as JUCE's own attempt will.
    if (auto* handle = dlopen (name, RTLD_LAZY | RTLD_LOCAL))
    {
        dlclose (handle);
        return true;
    }
    return false;
}

juce::String environmentValue (const char* name) { return juce::SystemStats::getEnvironmentVariable (name, {}); }

juce::File linkFolderBesideThisBinary()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("library-links");
}
} // namespace

bool linkLibraryAs (const juce::File& folder, const juce::String& linkName, const juce::String& libraryName)
{
    auto* handle = dlopen (libraryName.toRawUTF8(), RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr)
        return false;
    link_map* map = nullptr;
    const bool found = dlinfo (handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr;
    const juce::File loaded (found && juce::File::isAbsolutePath (map->l_name) ? juce::File (map->l_name) : juce::File());
    dlclose (handle);
    if (loaded == juce::File())
        return false;
    // The link names the library by the name asked for, in the folder it was found in, so
    // it survives the library's updates. (A library already loaded under another name
    // reports that name.)
    const auto asNamed = loaded.getSiblingFile (libraryName);
    const auto library = asNamed.exists() ? asNamed : loaded;

    const auto link = folder.getChildFile (linkName);
    if (link.getLinkedTarget() == library)
        return true;
    return folder.createDirectory() && library.createSymbolicLink (link, true);
}

WebViewProbe probeWebView()
{
    if (environmentValue ("VANTOLI_NO_WEBVIEW").getIntValue() != 0)
        return { false, "The web view is turned off: VANTOLI_NO_WEBVIEW is set in the host's environment.", {} };

    if (environmentValue ("DISPLAY").isEmpty())
    {
        if (environmentValue ("WAYLAND_DISPLAY").isNotEmpty())
            return { false, "The web view needs X11, and this host runs under Wayland without XWayland.", {} };
        return { false, "The web view needs an X11 display, and there is none (DISPLAY is not set).", {} };
    }

    const auto program = webViewHelperBesideThisBinary();
    if (! program.existsAsFile() || access (program.getFullPathName().toRawUTF8(), X_OK) != 0)
        return { false, "The web view program is missing from the installation (" + program.getFullPathName()
                            + "). Installing Vantoli again puts it back.", {} };
    return {};
}

bool prepareJuceWebViewLibraries()
{
    bool usable = true;
    for (const auto& library : webViewLibraries)
        if (! canOpen (library.name))
            usable = canOpen (library.versioned)
                     && linkLibraryAs (linkFolderBesideThisBinary(), library.name, library.versioned)
                     && canOpen (library.name) && usable;
    return usable;
}
} // namespace vantoli
