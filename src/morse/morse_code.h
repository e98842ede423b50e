#pragma once

#include <optional>
#include <string_view>

namespace qualt1::morse {

// International Morse code: the elements of a character as '.' and '-'.
std::string_view codeOf(char c);

// The character of a code of dots and dashes, if it is one.
std::optional<char> characterOf(std::string_view code);

// Every character the table knows, for decoders that weigh all candidates.
std::string_view alphabet();

}  // namespace qualt1::morse
