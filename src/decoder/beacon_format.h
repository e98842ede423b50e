#pragma once

#include <array>
#include <cstddef>
#include <string_view>

// What the QUALT-1 beacon sends, written once for the text decoder, the CW decoder, tests and benchmarks: its
// marker "HI HI DE QUALT1", then a frame of 29 characters: a kind letter, the mode in two figures, twelve
// pairs of the cut-number characters (the digits 0 to 7) and a closing pair.
namespace qualt1::beacon {

inline constexpr std::string_view marker = "HI HI DE QUALT1";  // as sent, its words apart
inline constexpr std::array<std::string_view, 4> markerWords = {"HI", "HI", "DE", "QUALT1"};
inline constexpr std::string_view markerWithoutBlanks = "HIHIDEQUALT1";  // as a normalised line holds it
inline constexpr std::size_t frameLength = 29;
inline constexpr std::size_t pairCount = 12;  // the pairs of cut-number characters after the kind and the mode
inline constexpr std::string_view kindLetters = "AB";
inline constexpr std::string_view cutNumbers = "TAUV4E6B";  // the digits 0 to 7, in order

}  // namespace qualt1::beacon
