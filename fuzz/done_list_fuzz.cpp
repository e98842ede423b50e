// Fuzz target for the batch's list of recordings done as it is read back: the input is the file, fed in pieces
// whose sizes the input's first byte chooses (as reads of a file or a pipe give them).
// Besides "never crashes", it checks: every hash taken is 16 characters without a tab or a line end, found in the
// input before a tab; and the pieces' sizes change nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "done_lines.h"

namespace {

void check(bool condition)
{
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const std::size_t step = 1 + data[0] % 97;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    qualt1::cli::DoneLines whole, pieces;
    whole.feed(text);
    for (std::size_t at = 0; at < text.size(); at += step) pieces.feed(text.substr(at, step));
    check(whole.hashes() == pieces.hashes());
    for (const std::string& hash : whole.hashes()) {
        check(hash.size() == 16);
        check(hash.find_first_of("\t\n") == std::string::npos);
        check(text.find(hash + "\t") != std::string_view::npos);
    }
    return 0;
}
