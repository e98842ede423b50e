#pragma once

#include <string_view>

// International Morse code as Recommendation ITU-R M.1677-1 gives it, written out here for the tests on their own:
// the test signal generator keys with it, and the decoder's own table is checked against it, so that a wrong code
// in either shows. Letters, figures and the punctuation the beacon's neighbours send.
namespace qualt1::test {

// Timing, in dots (part 2 of the recommendation): a dash is three dots, the space between the elements of a
// character one dot, between characters three dots and between words seven.
inline constexpr int ituDashDots = 3;
inline constexpr int ituLetterGapDots = 3;
inline constexpr int ituWordGapDots = 7;

// The elements of a character as '.' and '-' (either case); empty for one the recommendation does not have here.
constexpr std::string_view ituCode(char c)
{
    switch (c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) {
    case 'A': return ".-";
    case 'B': return "-...";
    case 'C': return "-.-.";
    case 'D': return "-..";
    case 'E': return ".";
    case 'F': return "..-.";
    case 'G': return "--.";
    case 'H': return "....";
    case 'I': return "..";
    case 'J': return ".---";
    case 'K': return "-.-";
    case 'L': return ".-..";
    case 'M': return "--";
    case 'N': return "-.";
    case 'O': return "---";
    case 'P': return ".--.";
    case 'Q': return "--.-";
    case 'R': return ".-.";
    case 'S': return "...";
    case 'T': return "-";
    case 'U': return "..-";
    case 'V': return "...-";
    case 'W': return ".--";
    case 'X': return "-..-";
    case 'Y': return "-.--";
    case 'Z': return "--..";
    case '1': return ".----";
    case '2': return "..---";
    case '3': return "...--";
    case '4': return "....-";
    case '5': return ".....";
    case '6': return "-....";
    case '7': return "--...";
    case '8': return "---..";
    case '9': return "----.";
    case '0': return "-----";
    case '.': return ".-.-.-";
    case ',': return "--..--";
    case '?': return "..--..";
    case '-': return "-....-";
    case '/': return "-..-.";
    case '=': return "-...-";
    case '+': return ".-.-.";
    case '@': return ".--.-.";
    default: return {};
    }
}

}  // namespace qualt1::test
