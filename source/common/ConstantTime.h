#pragma once

#include <string_view>

namespace vantoli
{
// Equal texts, compared byte for byte over the longer length without stopping at the
// first difference, so the time taken says nothing about where a secret differs.
bool equalInConstantTime (std::string_view a, std::string_view b) noexcept;
} // namespace vantoli
