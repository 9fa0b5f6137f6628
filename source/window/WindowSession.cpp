/*
 * Connects the page server to the image cache and the protocol. Once start succeeds, a timer ticks
 * the protocol.
 */
#include "WindowSession.h"

namespace vantoli
{
WindowSession::WindowSession (EditorModel& model)
    : server ([this] (const juce::String& key) { return images.fileForKey (key); }),
      protocol (model, server)
{
    server.onPageEvent = [this] (const juce::String& name, const juce::var& payload) {
        protocol.handlePageEvent (name, payload);
    };
}

WindowSession::~WindowSession()
{
    // The timer stops first, so no tick runs against a stopping server.
    stopTimer();
    server.stop();
}

bool WindowSession::start()
{
    if (! server.start())
        return false;
    startTimer (tickMs);
    return true;
}
} // namespace vantoli
