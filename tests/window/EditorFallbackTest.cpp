// The editor where its web view cannot work: the panel it shows instead, the page server
// behind the panel's address, and the links that let JUCE find versioned libraries. Runs
// under a virtual X display, and its no-display test also without one.
#include <gtest/gtest.h>
#include <httplib.h>

#include <dlfcn.h>

#include "BrowserOpener.h"
#include "PluginProcessor.h"
#include "ProtocolFixtures.h"
#include "ScopedEnvironment.h"
#include "VantoliEditor.h"

using namespace vantoli;
using vantoli::testing::ScopedEnvironment;

namespace
{
// Stands in for the editor's openInBrowser hook. recorder() returns a function that appends each
// address it is given to urls and returns answer, so a test can read back what would have reached
// the browser and make the start succeed (true) or fail (false).
struct Opened
{
    juce::StringArray urls;
    bool answer = true;
    std::function<bool (const juce::String&)> recorder()
    {
        // Captures this, so the Opened must outlive every call the editor makes through the hook.
        return [this] (const juce::String& url) {
            urls.add (url);
            return answer;
        };
    }
};
} // namespace

TEST (EditorFallback, WithTheWebViewOffThePanelOpensTheLivePageInTheBrowser)
{
    // Sets the variable for this block. With it set, the editor shows the panel, and the panel's
    // reason names the variable.
    ScopedEnvironment off ("VANTOLI_NO_WEBVIEW", "1");
    vantoli::testing::CountingProcessor processor;
    VantoliEditor editor (processor, processor);

    EXPECT_FALSE (editor.hasWebView());
    auto* panel = editor.getFallbackPanel();
    ASSERT_NE (panel, nullptr);
    EXPECT_TRUE (panel->isVisible());
    // The panel covers the whole editor, not just part of it.
    EXPECT_EQ (panel->getBounds(), editor.getLocalBounds());
    EXPECT_TRUE (panel->getMissingText().contains ("VANTOLI_NO_WEBVIEW")) << panel->getMissingText();

    // The browser is sent to the live page server with a one-time code, never the token.
    ASSERT_TRUE (panel->canOpenPage());
    Opened opened;
    editor.openInBrowser = opened.recorder();
    panel->getOpenButton().onClick();
    ASSERT_EQ (opened.urls.size(), 1);
    EXPECT_TRUE (panel->getOpenResultText().startsWith ("Opened in your browser")) << panel->getOpenResultText();
    const juce::URL address (opened.urls[0]);
    EXPECT_EQ (address.getDomain(), "127.0.0.1");
    // There is exactly one query parameter, named code, so the address carries nothing else, and
    // no token in particular.
    ASSERT_EQ (address.getParameterNames(), juce::StringArray ({ "code" }));
    const auto token = editor.getSession().getServer().getToken();
    EXPECT_FALSE (opened.urls[0].contains (juce::String (token)));

    // The code opens the page once: it is swapped for the cookie, and the page answers to that.
    httplib::Client client ("127.0.0.1", address.getPort());
    const auto code = address.getParameterValues()[0].toStdString();
    const auto swapped = client.Get ("/?code=" + code);
    ASSERT_TRUE (swapped);
    EXPECT_EQ (swapped->status, 303);
    EXPECT_EQ (swapped->get_header_value ("Location"), "/");
    const auto setCookie = swapped->get_header_value ("Set-Cookie");
    // Keeps only name=value and drops everything from the first ';' on, which is the cookie's
    // attributes. If there is no ';', find returns npos and the whole header stays.
    const auto cookie = setCookie.substr (0, setCookie.find (';'));
    // The cookie name carries the port, e.g. vantoli_token_4711 for a server on 4711. Browsers do
    // not keep cookies apart by port, so without this two editors' servers would share one name.
    EXPECT_EQ (cookie, "vantoli_token_" + std::to_string (address.getPort()) + "=" + token);
    const auto page = client.Get ("/", { { "Cookie", cookie } });
    ASSERT_TRUE (page);
    EXPECT_EQ (page->status, 200);
    EXPECT_NE (page->body.find ("plugin.js"), std::string::npos);
    // Replaying a spent code is refused, and so is a token given in the query instead of the
    // cookie.
    EXPECT_EQ (client.Get ("/?code=" + code)->status, 403) << "a code opens the page once";
    EXPECT_EQ (client.Get ("/?token=wrong")->status, 403);

    // Each click and each copy makes a new code.
    opened.answer = false;
    panel->getOpenButton().onClick();
    EXPECT_TRUE (panel->getOpenResultText().startsWith ("No browser could be started")) << panel->getOpenResultText();
    ASSERT_EQ (opened.urls.size(), 2);
    EXPECT_NE (opened.urls[1], opened.urls[0]);
    // Copying puts a fresh address on the system clipboard. It differs from both opened ones, so
    // copying does not reuse a code handed to the browser.
    panel->getCopyButton().onClick();
    const auto copied = juce::SystemClipboard::getTextFromClipboard();
    EXPECT_TRUE (copied.startsWith ("http://127.0.0.1:" + juce::String (address.getPort()) + "/?code=")) << copied;
    EXPECT_FALSE (opened.urls.contains (copied));

    // The page works there completely: an event sent with the cookie reaches the
    // protocol, which answers once the page says it is ready.
    httplib::Headers headers { { "Origin", "http://127.0.0.1:" + std::to_string (address.getPort()) }, { "Cookie", cookie } };
    const auto ready = client.Post ("/__vantoli/emit", headers, R"({"name":"ready","payload":{}})", "application/json");
    ASSERT_TRUE (ready);
    EXPECT_LT (ready->status, 300);
    // Messages are pumped before readiness is checked, which gives the emitted ready event a
    // chance to reach the protocol.
    vantoli::testing::pumpMessages (100);
    EXPECT_TRUE (editor.getSession().getProtocol().isPageReady());
}

TEST (EditorFallback, WithoutADisplayNoWebViewIsMade)
{
    // A null value unsets the variable for the block, so the editor sees neither an X11 nor a
    // Wayland display.
    ScopedEnvironment noDisplay ("DISPLAY", nullptr);
    ScopedEnvironment noWayland ("WAYLAND_DISPLAY", nullptr);
    vantoli::testing::CountingProcessor processor;
    VantoliEditor editor (processor, processor);
    EXPECT_FALSE (editor.hasWebView());
    ASSERT_NE (editor.getFallbackPanel(), nullptr);
    EXPECT_TRUE (editor.getFallbackPanel()->getMissingText().contains ("X11 display"));
    // Even without a display the page server runs, so the panel can still offer the page to a
    // browser.
    EXPECT_TRUE (editor.getFallbackPanel()->canOpenPage());

    // With only WAYLAND_DISPLAY set, the reason names Wayland instead, which tells the two
    // missing-display cases apart.
    ScopedEnvironment wayland ("WAYLAND_DISPLAY", "wayland-0");
    VantoliEditor underWayland (processor, processor);
    EXPECT_FALSE (underWayland.hasWebView());
    EXPECT_TRUE (underWayland.getFallbackPanel()->getMissingText().contains ("Wayland"));
}

TEST (EditorFallback, AWebViewWhosePageNeverSaysReadyGivesWayToThePanel)
{
    // Skips rather than fails where no X display exists, because a real web view is needed here.
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display";
    vantoli::testing::CountingProcessor processor;
    VantoliEditor editor (processor, processor);
    ASSERT_TRUE (editor.hasWebView());
    EXPECT_EQ (editor.getFallbackPanel(), nullptr);
    // WebKitGTK takes far longer to start than this takes: the page can never load.
    editor.getSession().getServer().stop();

    // Waits up to the editor's ready timeout plus 4000 ms of slack for the panel. The loop ends as
    // soon as the panel appears.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) VantoliEditor::readyTimeoutMs + 4000;
    while (editor.getFallbackPanel() == nullptr && juce::Time::getMillisecondCounter() < deadline)
        vantoli::testing::pumpMessages (100);
    ASSERT_NE (editor.getFallbackPanel(), nullptr);
    EXPECT_FALSE (editor.getSession().getProtocol().isPageReady());
    EXPECT_EQ (editor.getFallbackPanel()->getMissingText(), "The web view did not show the page within 6 seconds.");
    EXPECT_TRUE (editor.getFallbackPanel()->isVisible());
    // If the web view is still a child, it must be hidden so it cannot cover the panel.
    for (auto* child : editor.getChildren())
    {
        if (dynamic_cast<juce::WebBrowserComponent*> (child) != nullptr)
        {
            EXPECT_FALSE (child->isVisible()) << "the web view is hidden behind the panel";
        }
    }
}

TEST (EditorFallback, VersionedLibrariesAreLinkedUnderTheNamesJuceOpens)
{
    // createTempFile only names a fresh path in the temp folder; the link found inside it
    // afterwards shows that linkLibraryAs makes the folder itself.
    const auto folder = juce::File::createTempFile ("links");
    ASSERT_TRUE (linkLibraryAs (folder, "libgtk-3.so", "libgtk-3.so.0"));
    const auto link = folder.getChildFile ("libgtk-3.so");
    EXPECT_TRUE (link.isSymbolicLink());
    // The link must point at a file whose name starts with the versioned name. The loader must
    // then open it, and RTLD_LOCAL keeps its symbols out of the global scope.
    EXPECT_TRUE (link.getLinkedTarget().getFileName().startsWith ("libgtk-3.so.0")) << link.getLinkedTarget().getFullPathName();
    auto* handle = dlopen (link.getFullPathName().toRawUTF8(), RTLD_LAZY | RTLD_LOCAL);
    EXPECT_NE (handle, nullptr);
    if (handle != nullptr)
        dlclose (handle);
    // Calling again with the link already in place still reports success.
    EXPECT_TRUE (linkLibraryAs (folder, "libgtk-3.so", "libgtk-3.so.0")) << "a second call keeps the link";

    // A library that cannot be found gives false and leaves no dangling link behind.
    EXPECT_FALSE (linkLibraryAs (folder, "libnothing.so", "libnothing-here.so.9"));
    EXPECT_FALSE (folder.getChildFile ("libnothing.so").exists());
    folder.deleteRecursively();
}

TEST (EditorFallback, TheDefaultBrowserGetsTheAddressAsItIsWithoutAShellReadingIt)
{
    const auto folder = juce::File::createTempFile ("opener");
    ASSERT_TRUE (folder.createDirectory());
    const auto record = folder.getChildFile ("opened.txt");
    const auto fakeOpener = folder.getChildFile ("xdg-open");
    ASSERT_TRUE (fakeOpener.replaceWithText ("#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" + record.getFullPathName() + "'\n", false, false, "\n"));
    ASSERT_TRUE (fakeOpener.setExecutePermission (true));
    const auto planted = folder.getChildFile ("planted");

    // The temp folder goes first on PATH, so this xdg-open is the one that runs.
    ScopedEnvironment path ("PATH", (folder.getFullPathName() + ":/usr/bin:/bin").toRawUTF8());
    // The address holds a space, double and single quotes, a command substitution, backquotes and
    // a semicolon, each of which a shell would act on.
    const juce::String address = "http://127.0.0.1:1/?token=a b\"$(touch " + planted.getFullPathName() + ")`id`;'x'";
    ASSERT_TRUE (openInDefaultBrowser (address));
    // The opener finishes apart from this call, so the record is polled up to 100 times at 20 ms,
    // two seconds in all.
    for (int i = 0; i < 100 && ! record.existsAsFile(); ++i)
        juce::Thread::sleep (20);
    juce::Thread::sleep (50); // the write may still be under way
    // 1|address means the script got exactly one argument, equal to the address character for
    // character. The missing planted file shows the $(touch ...) never ran.
    EXPECT_EQ (record.loadFileAsString(), "1|" + address);
    EXPECT_FALSE (planted.exists());

    // With no opener on PATH, the call reports failure.
    ScopedEnvironment noOpener ("PATH", "/nonexistent");
    EXPECT_FALSE (openInDefaultBrowser ("http://127.0.0.1:1/"));
    folder.deleteRecursively();
}
