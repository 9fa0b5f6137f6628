#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantoli
{
// Equal within rounding: the difference is at most the smallest normal number, or at
// most machine epsilon times the larger magnitude.
template <typename T>
bool approximatelyEqual (T a, T b) noexcept
{
    const T diff = std::abs (a - b);
    return diff <= std::numeric_limits<T>::min()
        || diff <= std::numeric_limits<T>::epsilon() * std::max (std::abs (a), std::abs (b));
}
} // namespace vantoli
