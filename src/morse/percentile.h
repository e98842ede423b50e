#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace qualt1::morse {

// The value below which the given share of the values lies.
inline double percentile(std::vector<double> values, double share)
{
    if (values.empty()) return 0;
    const auto k = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    return values[k];
}

}  // namespace qualt1::morse
