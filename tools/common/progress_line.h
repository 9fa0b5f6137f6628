// How far a long render has come, for a person at a terminal: one line on standard error,
// redrawn in place, such as "vantoli-render: 42% (38 s of 90 s)".
//
// Nothing is written when standard error is not a terminal, nor before the render has run
// for a few seconds, so short renders, pipes and log files never see it. Once shown, the line
// is redrawn at most four times a second and ended with a newline by finish().
#pragma once

#include <chrono>
#include <string>

namespace vantoli::cli
{
class ProgressLine
{
public:
    // `total_seconds`: the length of the audio the render will produce.
    ProgressLine(std::string program, double total_seconds);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Reports the length of audio rendered so far. One clock reading when the line may be shown,
    // nothing at all otherwise.
    void show(double done_seconds)
    {
        if (enabled)
            update(done_seconds, false);
    }

    // Shows the render as complete and ends the line, if the line was ever shown.
    void finish();

    // The wall-clock time a render runs before the line appears.
    static constexpr std::chrono::seconds quiet_time{2};

private:
    void update(double done_seconds, bool last);

    using Clock = std::chrono::steady_clock;
    std::string program;
    double total_seconds;
    bool enabled;
    bool shown = false;
    Clock::time_point start;
    Clock::time_point next_draw;
};
} // namespace vantoli::cli
