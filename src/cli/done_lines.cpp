/*
 * Splits pieces into lines, carrying an unfinished line and its overlong mark from one call to the
 * next.
 */
#include "done_lines.h"

namespace qualt1::cli {

void DoneLines::feed(std::string_view bytes)
{
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end);
        if (!overlong_ && pending_.size() + piece.size() <= longestLine) {
            pending_.append(piece);
        } else {
            overlong_ = true;
            pending_.clear();
        }
        if (end == std::string_view::npos) return;
        // The first tab must be at index 16, so a shorter or longer first field is skipped.
        if (!overlong_ && pending_.find('\t') == 16) hashes_.insert(pending_.substr(0, 16));
        pending_.clear();
        overlong_ = false;
        bytes.remove_prefix(end + 1);
    }
}

}  // namespace qualt1::cli
