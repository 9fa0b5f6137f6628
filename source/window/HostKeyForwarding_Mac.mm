// The AppKit hand-over, built on macOS only.
#include "HostKeyForwarding.h"

#if JUCE_MAC

#import <AppKit/AppKit.h>

namespace vantoli
{
bool sendSpaceToHostWindow (juce::Component& editor)
{
    auto* peer = editor.getPeer();
    if (peer == nullptr)
        return false;
    NSView* view = (NSView*) peer->getNativeHandle();
    NSWindow* editorWindow = [view window];

    NSWindow* chosen = nil;
    CGFloat chosenArea = 0;
    for (NSWindow* window in [NSApp orderedWindows])
    {
        if (window == editorWindow || ! [window isVisible] || [window parentWindow] != nil || [[window title] length] == 0)
            continue;
        const NSRect frame = [window frame];
        const CGFloat area = frame.size.width * frame.size.height;
        if (area > chosenArea)
        {
            chosen = window;
            chosenArea = area;
        }
    }
    if (chosen == nil)
        return false;

    [editorWindow makeFirstResponder: nil];
    [chosen makeKeyAndOrderFront: nil];
    for (NSEventType type : { NSEventTypeKeyDown, NSEventTypeKeyUp })
    {
        NSEvent* event = [NSEvent keyEventWithType: type
                                          location: NSZeroPoint
                                     modifierFlags: 0
                                         timestamp: [[NSProcessInfo processInfo] systemUptime]
                                      windowNumber: [chosen windowNumber]
                                           context: nil
                                        characters: @" "
                       charactersIgnoringModifiers: @" "
                                         isARepeat: NO
                                           keyCode: 49];
        [NSApp postEvent: event atStart: NO];
    }
    return true;
}
} // namespace vantoli

#endif
