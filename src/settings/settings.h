#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qualt1 {

struct Limits {
    double low;
    double high;
    bool contains(double value) const { return value >= low && value <= high; }
    bool operator==(const Limits&) const = default;
};

// What conf.ini can set. Keys not given leave the value the caller started with.
struct Settings {
    std::optional<std::string> imagePath;  // IMAGE_PATH: put in front of snapshot file names, as it stands
    bool showSnapshotButton = true;        // SCREENSHOT: "YES" in any case shows the button, any other value hides it
    // LIMIT_<n> = <low> <high>: the expected range of channel n (1-24) in its engineering unit.
    std::map<int, Limits> limits;
};

// Applies the lines of a conf.ini text to settings, in order, so that a later line overrides an earlier one.
// Lines end in LF or CR LF; a UTF-8 byte-order mark at the start is ignored. Empty lines, lines starting with
// "#" and lines without "=" are skipped. Key and value are split at the first "=" and only blanks are trimmed
// from them; the key is matched in any case; the value of IMAGE_PATH keeps its case. A LIMIT line whose channel
// or numbers cannot be read (two numbers with a point as decimal separator, low not above high) is skipped.
void readconfText(std::string_view text, Settings& settings);

// No settings file needs more; a larger one is a wrong file, and reading it would cost memory and the start.
inline constexpr std::uintmax_t maxConfFileSize = 1024 * 1024;

// Applies the file if, after links, it is a regular file of at most maxConfFileSize bytes that can be read; any
// other file changes nothing. Returns whether it was read. A missing file is the normal case and says nothing;
// for a file that is there but not read, skipped (if given) is set to one line naming the file and why, else it
// is cleared. The name is quoted with its control characters escaped, so it can be printed on a terminal.
bool readconfFile(const std::filesystem::path& file, Settings& settings, std::string* skipped = nullptr);

}  // namespace qualt1
