#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

namespace qualt1::cli {

// The lines of a batch's list of recordings done, read in pieces of any size as they come from the file: each
// line a recording's hash (16 characters), a tab and its file name. A line of any other shape is passed over, and
// so is a line longer than a list's line can be (a file that is no list), without holding it in memory.
class DoneLines {
public:
    static constexpr std::size_t longestLine = 4096;

    void feed(std::string_view bytes);
    // The hashes of the lines read so far (a last line without its line end is not taken: it was cut).
    const std::set<std::string>& hashes() const { return hashes_; }

private:
    std::string pending_;
    bool overlong_ = false;
    std::set<std::string> hashes_;
};

}  // namespace qualt1::cli
