#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

#include "beacon_format.h"

namespace qualt1::morse {

// The characters the CW decoder weighs; what the beacon sends is in beacon_format.h.
inline constexpr std::string_view figures = "0123456789";
inline constexpr std::string_view alphanumerics = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// The value below which the given share of the values lies.
inline double percentile(std::vector<double> values, double share)
{
    if (values.empty()) return 0;
    const auto k = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    return values[k];
}

}  // namespace qualt1::morse
