/*
 * Keeps a bounded deque of short-lived random codes under one mutex. issue appends a code with its
 * expiry. redeem drops expired codes, compares the offered code with every remaining one, and
 * erases the match.
 */
#include "OneTimeCodes.h"

#include <algorithm>

#include "ConstantTime.h"
#include "SecureRandom.h"

namespace vantoli
{
OneTimeCodes::OneTimeCodes (Clock::duration life) : lifetime (life) {}

void OneTimeCodes::setLifetime (Clock::duration life)
{
    const std::lock_guard<std::mutex> guard (lock);
    lifetime = life;
}

std::string OneTimeCodes::issue()
{
    auto text = secureRandomHex (16).toStdString();
    // Anything but 32 hex characters (16 bytes) means the random source failed, and nothing is
    // stored.
    if (text.size() != 32)
        return {};
    const std::lock_guard<std::mutex> guard (lock);
    // At 16 outstanding codes, the oldest issued one is dropped even if it is still live.
    if (codes.size() >= maxOutstanding)
        codes.pop_front();
    codes.push_back ({ text, Clock::now() + lifetime });
    return text;
}

bool OneTimeCodes::redeem (std::string_view code)
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto now = Clock::now();
    codes.erase (std::remove_if (codes.begin(), codes.end(), [now] (const Code& c) { return c.expires <= now; }), codes.end());
    auto found = codes.end();
    for (auto it = codes.begin(); it != codes.end(); ++it)
        if (equalInConstantTime (it->text, code))
            found = it;
    if (found == codes.end())
        return false;
    codes.erase (found);
    return true;
}
} // namespace vantoli
