#pragma once

#include <optional>
#include <string_view>

namespace qualt1::morse {

// Morse timing, in dots: a dot and the gap between the elements of a character are one dot long.
inline constexpr int dashDots = 3;       // a dash
inline constexpr int letterGapDots = 3;  // the gap between the characters of a word
inline constexpr int wordGapDots = 7;    // the gap between words

// International Morse code: the elements of a character as '.' and '-'.
std::string_view codeOf(char c);

// How long a character's keying lasts, from its first mark's start to its last mark's end, in dots; 0 for a
// character the table does not know.
int keyedDots(char c);

// The character of a code of dots and dashes, if it is one.
std::optional<char> characterOf(std::string_view code);

// Every character the table knows, for decoders that weigh all candidates.
std::string_view alphabet();

}  // namespace qualt1::morse
