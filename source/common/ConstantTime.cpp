/*
 * ORs every byte difference over the longer length with no early exit.
 */
#include "ConstantTime.h"

#include <algorithm>

namespace vantoli
{
bool equalInConstantTime (std::string_view a, std::string_view b) noexcept
{
    // Unequal lengths start nonzero, so "ab" and "ab\0" differ though the padding matches.
    unsigned difference = a.size() == b.size() ? 0u : 1u;
    const auto length = std::max (a.size(), b.size());
    for (size_t i = 0; i < length; ++i)
    {
        const unsigned x = i < a.size() ? (unsigned char) a[i] : 0u;
        const unsigned y = i < b.size() ? (unsigned char) b[i] : 0u;
        difference |= x ^ y;
    }
    return difference == 0;
}
} // namespace vantoli
