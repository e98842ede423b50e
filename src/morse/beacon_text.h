#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

namespace qualt1::morse {

// What the beacon sends: its marker, then frames of a kind letter, two figures and pairs of the cut-number
// characters, closed by two more characters.
inline constexpr std::string_view beaconMarker = "HI HI DE QUALT1";
inline constexpr std::string_view kindLetters = "AB";
inline constexpr std::string_view figures = "0123456789";
inline constexpr std::string_view cutNumbers = "TAUV4E6B";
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
