// The X11 hand-over: hosts on Linux run their windows there.
#include "HostKeyForwarding.h"

#if JUCE_LINUX || JUCE_BSD

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <memory>

namespace vantoli
{
namespace
{
// Deleter for the unique_ptr below, so the display connection opened in sendSpaceToHostWindow is
// closed on every return path.
struct DisplayCloser
{
    void operator() (Display* d) const { XCloseDisplay (d); }
};

// The direct child of the root window that holds this window (itself when top-level).
Window topLevelOf (Display* display, Window window)
{
    // Walks up the parent chain at most 64 steps; running out of steps, or a zero window, yields
    // 0, which matches no child of the root below.
    for (int guard = 0; guard < 64 && window != 0; ++guard)
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        // A failed query yields 0 as well.
        if (XQueryTree (display, window, &root, &parent, &children, &count) == 0)
            return 0;
        if (children != nullptr)
            XFree (children);
        // The window whose parent is the root (or none) is the top-level one: an editor inside a
        // frame inside the root gives the frame.
        if (parent == root || parent == 0)
            return window;
        window = parent;
    }
    return 0;
}

// Reads one 32-bit CARDINAL of _NET_WM_PID and compares it with this process's id; a missing
// property, another format or more than one item counts as not ours.
bool ownedByThisProcess (Display* display, Window window, Atom pidAtom)
{
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty (display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) != Success)
        return false;
    // Xlib hands format-32 property data as an array of longs, so the item is read as an unsigned
    // long.
    const bool ours = data != nullptr && format == 32 && items == 1 && (pid_t) *reinterpret_cast<unsigned long*> (data) == getpid();
    if (data != nullptr)
        XFree (data);
    return ours;
}

// A window counts as titled only when WM_NAME can be read and its first byte is not zero.
bool hasTitle (Display* display, Window window)
{
    XTextProperty name {};
    if (XGetWMName (display, window, &name) == 0)
        return false;
    const bool titled = name.value != nullptr && name.nitems > 0 && name.value[0] != 0;
    if (name.value != nullptr)
        XFree (name.value);
    return titled;
}

// Windows that name an owner through WM_TRANSIENT_FOR, such as dialogs, are skipped by the caller.
bool isTransient (Display* display, Window window)
{
    Window owner = 0;
    return XGetTransientForHint (display, window, &owner) != 0 && owner != 0;
}

// The client window inside a window manager's frame: the frame itself when it carries
// the application's properties, otherwise the first child that does.
Window clientOf (Display* display, Window frame, Atom pidAtom)
{
    if (ownedByThisProcess (display, frame, pidAtom))
        return frame;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window client = 0;
    if (XQueryTree (display, frame, &root, &parent, &children, &count) != 0)
    {
        // Only direct children of the frame are searched and the first match is kept; 0 means the
        // frame holds no window of this process.
        for (unsigned int i = 0; i < count && client == 0; ++i)
            if (ownedByThisProcess (display, children[i], pidAtom))
                client = children[i];
        if (children != nullptr)
            XFree (children);
    }
    return client;
}

// Builds a synthetic key event with no modifier state and CurrentTime, and sends it with the event
// mask that matches its type.
void sendKey (Display* display, Window target, int type, unsigned int keycode)
{
    XKeyEvent key {};
    key.type = type;
    key.display = display;
    key.window = target;
    key.root = DefaultRootWindow (display);
    key.subwindow = 0;
    key.time = CurrentTime;
    key.same_screen = True;
    key.keycode = keycode;
    key.state = 0;
    XSendEvent (display, target, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, reinterpret_cast<XEvent*> (&key));
}
} // namespace

bool sendSpaceToHostWindow (juce::Component& editor)
{
    auto* peer = editor.getPeer();
    if (peer == nullptr)
        return false;
    std::unique_ptr<Display, DisplayCloser> display (XOpenDisplay (nullptr));
    if (display == nullptr)
        return false;
    Display* d = display.get();
    // The peer's native handle is taken as the editor's X window id.
    const auto editorWindow = (Window) (juce::pointer_sized_uint) peer->getNativeHandle();
    const Window editorTop = topLevelOf (d, editorWindow);
    const Atom pidAtom = XInternAtom (d, "_NET_WM_PID", False);

    // Top-level windows in stacking order, bottom first.
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree (d, DefaultRootWindow (d), &root, &parent, &children, &count) == 0)
        return false;

    Window chosen = 0;
    long long chosenArea = 0;
    // Keeps the viewable, titled, non-transient window of this process with the largest area; on a
    // tie the earlier (lower in stacking order) one stays, and an 800x600 window (480000) beats a
    // 640x480 one (307200).
    for (unsigned int i = 0; i < count; ++i)
    {
        const Window frame = children[i];
        if (frame == editorTop || frame == editorWindow)
            continue;
        XWindowAttributes attributes {};
        if (XGetWindowAttributes (d, frame, &attributes) == 0 || attributes.map_state != IsViewable)
            continue;
        const Window client = clientOf (d, frame, pidAtom);
        if (client == 0 || client == editorWindow || ! hasTitle (d, client) || isTransient (d, client))
            continue;
        // The product is taken in long long so large sizes cannot overflow int.
        const long long area = (long long) attributes.width * attributes.height;
        if (area > chosenArea)
        {
            chosen = client;
            chosenArea = area;
        }
    }
    if (children != nullptr)
        XFree (children);
    if (chosen == 0)
        return false;

    // Raise and focus come before the key events, so the chosen window holds the focus when the
    // press and release arrive.
    XRaiseWindow (d, chosen);
    XSetInputFocus (d, chosen, RevertToParent, CurrentTime);
    const auto keycode = XKeysymToKeycode (d, XK_space);
    sendKey (d, chosen, KeyPress, keycode);
    sendKey (d, chosen, KeyRelease, keycode);
    // Flushes all requests before the unique_ptr closes the display.
    XSync (d, False);
    return true;
}
} // namespace vantoli

#elif ! JUCE_MAC

namespace vantoli
{
// No window system to hand keys to: the press stays with the window.
bool sendSpaceToHostWindow (juce::Component&) { return false; }
} // namespace vantoli

#endif
