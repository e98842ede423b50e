#pragma once

#include <string>
#include <string_view>

namespace qualt1 {

// A file name as messages show it: in single quotes, with every control character (C0, DEL, and C1 in
// UTF-8, which terminals take as commands) written as \xHH and a backslash doubled, so that a name never acts
// on the terminal that shows it.
std::string quotedName(std::string_view name);

}  // namespace qualt1
