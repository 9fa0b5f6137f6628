#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

namespace vantoli
{
// Codes that each open the page once, for a short time: what the default browser gets in
// its address instead of the window's token, which it would keep in its history and
// which the command line of the program that starts it shows to every user.
class OneTimeCodes
{
public:
    using Clock = std::chrono::steady_clock;

    explicit OneTimeCodes (Clock::duration lifetime = std::chrono::seconds (30));

    void setLifetime (Clock::duration lifetime);

    // A new code of 128 random bits in hexadecimal, or empty when the system's random
    // source cannot be read. At most maxOutstanding codes live at once: a new one
    // replaces the oldest.
    std::string issue();

    // True for a code issued less than a lifetime ago and not redeemed before; the code
    // is spent. Every live code is compared in full, so the time taken tells nothing.
    bool redeem (std::string_view code);

    static constexpr size_t maxOutstanding = 16;

private:
    struct Code
    {
        std::string text;
        Clock::time_point expires;
    };

    std::mutex lock;
    Clock::duration lifetime;
    std::deque<Code> codes;
};
} // namespace vantoli
