#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace qualt1::test {

// The lines of a text that ends each line with a line feed (a last line without one counts too).
inline std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t end = std::min(text.find('\n', begin), text.size());
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return lines;
}

}  // namespace qualt1::test
