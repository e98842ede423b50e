#pragma once

#include <string_view>

namespace qualt1::morse {

// The characters the CW decoder weighs besides the beacon's own (beacon_format.h) and the whole Morse alphabet
// (morse_code.h).
inline constexpr std::string_view figures = "0123456789";
inline constexpr std::string_view alphanumerics = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

}  // namespace qualt1::morse
