#pragma once

#include <cstddef>
#include <string_view>

#include "beacon_format.h"

namespace qualt1::morse {

// The characters the CW decoder weighs besides the beacon's own (beacon_format.h) and the whole Morse alphabet
// (morse_code.h).
inline constexpr std::string_view figures = "0123456789";
inline constexpr std::string_view alphanumerics = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// The characters a beacon frame holds at a place: its kind letter, the two figures of its mode, the cut numbers of
// its pairs, and any character in the closing pair, which is never read.
constexpr std::string_view frameCharactersAt(std::size_t place)
{
    if (place == 0) return beacon::kindLetters;
    if (place <= 2) return figures;
    if (place + 2 < beacon::frameLength) return beacon::cutNumbers;
    return alphanumerics;
}

}  // namespace qualt1::morse
