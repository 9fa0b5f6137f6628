/*
 * Draws the progress line on standard error. show() passes through to update() only while the line
 * is enabled. update() throttles itself with next_draw, which starts quiet_time after construction
 * and then moves redraw_interval past each drawing.
 */
#include "progress_line.h"

#include "terminal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace vantoli::cli
{
namespace
{
constexpr std::chrono::milliseconds redraw_interval{250};
}

ProgressLine::ProgressLine(std::string name, double total)
    : program(std::move(name)), total_seconds(std::max(0.0, total)), enabled(standard_error_is_terminal()),
      start(Clock::now()), next_draw(start + quiet_time)
{
}

ProgressLine::~ProgressLine() { finish(); }

void ProgressLine::finish()
{
    if (shown)
    {
        // The last drawing bypasses the throttle, so the line always ends at 100% of the total.
        update(total_seconds, true);
        std::fputc('\n', stderr);
    }
    // Disabling the line here makes later show() calls, and the destructor's second finish(), do
    // nothing.
    enabled = false;
    shown = false;
}

void ProgressLine::update(double done_seconds, bool last)
{
    const auto now = Clock::now();
    if (!last && now < next_draw)
        return;
    next_draw = now + redraw_interval;
    const double done = std::clamp(done_seconds, 0.0, total_seconds);
    // A zero total counts as complete. For example, 45 s of 90 s gives 50%, and 0 s of 0 s gives
    // 100%.
    const int percent = total_seconds > 0.0 ? static_cast<int>(std::floor(100.0 * done / total_seconds)) : 100;
    // Every number only grows, so each drawing covers the one before it.
    std::fprintf(stderr, "\r%s: %d%% (%.0f s of %.0f s)", program.c_str(), percent, std::floor(done),
                 std::ceil(total_seconds));
    std::fflush(stderr);
    shown = true;
}
} // namespace vantoli::cli
