/*
 * Looks characters up in one table, in either direction, by linear search; the keying length is
 * worked out from the same codes, so a new entry serves both.
 */
#include "morse_code.h"

#include <array>
#include <utility>

namespace qualt1::morse {
namespace {

// The size must match the entries: spare slots would hold a zero character with an empty code, and
// characterOf would then find one for an empty string.
constexpr std::array<std::pair<char, std::string_view>, 44> table{{
    {'A', ".-"},     {'B', "-..."},   {'C', "-.-."},   {'D', "-.."},    {'E', "."},      {'F', "..-."},  {'G', "--."},
    {'H', "...."},   {'I', ".."},     {'J', ".---"},   {'K', "-.-"},    {'L', ".-.."},   {'M', "--"},    {'N', "-."},
    {'O', "---"},    {'P', ".--."},   {'Q', "--.-"},   {'R', ".-."},    {'S', "..."},    {'T', "-"},     {'U', "..-"},
    {'V', "...-"},   {'W', ".--"},    {'X', "-..-"},   {'Y', "-.--"},   {'Z', "--.."},   {'0', "-----"}, {'1', ".----"},
    {'2', "..---"},  {'3', "...--"},  {'4', "....-"},  {'5', "....."},  {'6', "-...."},  {'7', "--..."}, {'8', "---.."},
    {'9', "----."},  {'/', "-..-."},  {'?', "..--.."}, {'.', ".-.-.-"}, {',', "--..--"}, {'=', "-...-"}, {'+', ".-.-."},
    {'-', "-....-"}, {'@', ".--.-."},
}};

// Must list the same characters as the table.
constexpr std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/?.,=+-@";

}  // namespace

std::string_view codeOf(char c)
{
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (const auto& [character, code] : table)
        if (character == c) return code;
    return {};
}

int keyedDots(char c)
{
    // A one-dot gap precedes each element but the first: A (.-) gives 1 + 1 + 3 = 5.
    int dots = 0;
    for (const char element : codeOf(c)) dots += (dots > 0 ? 1 : 0) + (element == '.' ? 1 : dashDots);
    return dots;
}

std::optional<char> characterOf(std::string_view code)
{
    for (const auto& [character, elements] : table)
        if (elements == code) return character;
    return std::nullopt;
}

std::string_view alphabet()
{
    return letters;
}

}  // namespace qualt1::morse
