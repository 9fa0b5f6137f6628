#pragma once

#include <deque>
#include <vector>

#include "PageEvent.h"

namespace vantoli
{
// Events that must reach a page even when none is showing as they come: a finished
// download's `applyState` "done" is kept here and sent after the page's next `ready`, so
// the capture still lands in a slot. Holds the newest `capacity`; message thread only.
class HeldPageEvents
{
public:
    void keep (PageEvent event)
    {
        if (events.size() == capacity)
            events.pop_front();
        events.push_back (std::move (event));
    }

    // Every kept event, oldest first; the store is empty afterwards.
    std::vector<PageEvent> takeAll()
    {
        std::vector<PageEvent> taken (std::make_move_iterator (events.begin()), std::make_move_iterator (events.end()));
        events.clear();
        return taken;
    }

    bool isEmpty() const noexcept { return events.empty(); }

    static constexpr size_t capacity = 32;

private:
    std::deque<PageEvent> events;
};
} // namespace vantoli
