// Runs under a virtual X display (xvfb-run): the editor's window and other windows of
// this process, and the key press the forwarding sends to the host's window.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "HostKeyForwarding.h"

// After JUCE, whose KeyPress class the X11 macro of that name would otherwise rename.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <unistd.h>

using namespace vantoli;

namespace
{
// JUCE installs its forgiving X error handlers only in an application of its own. A bare
// virtual display has no window manager, so some window-manager atoms JUCE asks for do
// not exist there, and Xlib's default handler would end the process.
const bool installsJuceErrorHandlers = [] {
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    return true;
}();

// A plain X11 window of this process, as a host's own toolkit makes them.
struct HostWindow
{
    Display* display = XOpenDisplay (nullptr);
    Window window = 0;

    HostWindow (const char* title, int width, int height, bool transient = false)
    {
        window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, (unsigned) width, (unsigned) height, 0, 0, 0);
        if (title != nullptr)
            XStoreName (display, window, title);
        const unsigned long pid = (unsigned long) getpid();
        XChangeProperty (display, window, XInternAtom (display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                         reinterpret_cast<const unsigned char*> (&pid), 1);
        if (transient)
            XSetTransientForHint (display, window, DefaultRootWindow (display));
        XSelectInput (display, window, KeyPressMask | KeyReleaseMask);
        XMapWindow (display, window);
        XSync (display, False);
    }

    ~HostWindow()
    {
        XDestroyWindow (display, window);
        XCloseDisplay (display);
    }

    // The key events that reached this window, as "press:KEYCODE" and "release:KEYCODE".
    std::vector<std::string> keys()
    {
        std::vector<std::string> seen;
        XSync (display, False);
        while (XPending (display) > 0)
        {
            XEvent event;
            XNextEvent (display, &event);
            if (event.type == KeyPress || event.type == KeyRelease)
                seen.push_back ((event.type == KeyPress ? "press:" : "release:") + std::to_string (event.xkey.keycode));
        }
        return seen;
    }

    std::vector<std::string> spacePressAndRelease() const
    {
        const auto code = std::to_string (XKeysymToKeycode (display, XK_space));
        return { "press:" + code, "release:" + code };
    }
};

// The editor in a window of its own on the desktop.
struct EditorWindow
{
    juce::Component editor;

    EditorWindow()
    {
        editor.setName ("Vantoli");
        editor.setSize (1240, 820);
        editor.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor.setVisible (true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    }
};

bool haveDisplay()
{
    Display* d = XOpenDisplay (nullptr);
    if (d == nullptr)
        return false;
    XCloseDisplay (d);
    return true;
}
} // namespace

TEST (SpaceForwarding, TheLargestTitledWindowOfAnotherTitleGetsTheKey)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    EditorWindow editor;
    HostWindow small ("Mixer", 300, 200);
    HostWindow host ("Session - Host", 1000, 700);
    HostWindow untitled (nullptr, 1600, 1000);
    HostWindow dialog ("Preferences", 1500, 900, true);

    ASSERT_TRUE (sendSpaceToHostWindow (editor.editor));
    EXPECT_EQ (host.keys(), host.spacePressAndRelease());
    EXPECT_TRUE (small.keys().empty());
    EXPECT_TRUE (untitled.keys().empty()) << "a window without a title is not the host's main window";
    EXPECT_TRUE (dialog.keys().empty()) << "a window with an owner is not the host's main window";
}

TEST (SpaceForwarding, WithoutAnotherWindowNothingIsSent)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    EditorWindow editor;
    EXPECT_FALSE (sendSpaceToHostWindow (editor.editor));
}

TEST (SpaceForwarding, ASecondPressWithinOnePointTwoSecondsIsDropped)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    EditorWindow editor;
    HostWindow host ("Host", 1000, 700);
    const auto once = host.spacePressAndRelease();

    SpaceForwarder forwarder (false);
    EXPECT_TRUE (forwarder.forward (editor.editor, 10000.0));
    EXPECT_FALSE (forwarder.forward (editor.editor, 11100.0));
    EXPECT_EQ (host.keys(), once) << "presses 1.1 s apart forward one key";
    EXPECT_TRUE (forwarder.forward (editor.editor, 12300.0));
    EXPECT_EQ (host.keys(), once) << "1.3 s after the last forwarded press, the next goes through";

    SpaceForwarder standalone (true);
    EXPECT_FALSE (standalone.forward (editor.editor, 50000.0));
    EXPECT_TRUE (host.keys().empty()) << "the standalone application has no host";
}

TEST (SpaceRateLimit, FirstPressPassesAndTheGapIsMeasuredFromTheLastForwardedPress)
{
    SpaceRateLimit limit;
    EXPECT_TRUE (limit.allow (0.0));
    EXPECT_FALSE (limit.allow (1100.0));
    EXPECT_FALSE (limit.allow (1199.9));
    EXPECT_TRUE (limit.allow (1200.0));
    EXPECT_FALSE (limit.allow (2300.0));
    EXPECT_TRUE (limit.allow (2500.0));
}
