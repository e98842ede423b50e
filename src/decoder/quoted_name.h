#pragma once

#include <string>
#include <string_view>

namespace qualt1 {

// A file name as messages show it: in single quotes, with every control character (C0, DEL, C1, and the
// invisible characters that reorder or hide text) and every byte that is not UTF-8 written as \xHH, and a quote
// or a backslash after a backslash, so that a name never acts on the terminal that shows it. Other UTF-8 stays
// readable.
std::string quotedName(std::string_view name);

// A count with its noun, which takes an s unless the count is 1: "1 frame", "37 frames".
std::string counted(unsigned long long count, std::string_view noun);

}  // namespace qualt1
