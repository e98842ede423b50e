#pragma once

// How far apart two texts are, word by word: for matching a text heard against one expected (the beacon's
// marker in the word fitter; what was sent in the tests and benchmarks of real recordings).

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qualt1::morse {

// The fewest characters to insert, delete or change to turn one text into the other (Levenshtein).
inline std::size_t editDistance(std::string_view a, std::string_view b)
{
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t next = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = row[j];
            row[j] = next;
        }
    }
    return row[b.size()];
}

// The words of a text separated by single blanks, whatever blanks and line ends stood between them.
inline std::string wordsOf(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        const bool blank = c == ' ' || c == '\n' || c == '\r';
        if (blank && (out.empty() || out.back() == ' ')) continue;
        out += blank ? ' ' : c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

}  // namespace qualt1::morse
