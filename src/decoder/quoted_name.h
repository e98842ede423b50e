#pragma once

#include <string>
#include <string_view>

namespace qualt1 {

// A file name as messages show it: in single quotes, with every control character (C0, DEL, C1, and the
// invisible characters that reorder or hide text) and every byte that is not UTF-8 written as \xHH, and a quote
// or a backslash after a backslash, so that a name never acts on the terminal that shows it. Other UTF-8 stays
// readable.
std::string quotedName(std::string_view name);
// A text from outside (a server's answer) as quotedName writes it, without the quotes.
std::string escapedText(std::string_view text);

// A URL as messages, names of files and folders show it: without a password in it ("user:password@" keeps the
// user), the value of every query parameter as "***" ("?token=***") and without its fragment, since any of them may
// be a secret. A text without "://" is given as it is.
std::string shownUrl(std::string_view url);

// A count with its noun, which takes an s unless the count is 1: "1 frame", "37 frames".
std::string counted(unsigned long long count, std::string_view noun);

}  // namespace qualt1
