#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qualt1 {

// What conf.ini can set. Keys not given leave the value the caller started with.
struct Settings {
    std::optional<std::string> imagePath;  // IMAGE_PATH: put in front of snapshot file names, as it stands
    bool showSnapshotButton = true;        // SCREENSHOT: "YES" in any case shows the button, any other value hides it
};

// Applies the lines of a conf.ini text to settings, in order, so that a later line overrides an earlier one.
// Lines end in LF or CR LF; a UTF-8 byte-order mark at the start is ignored. Empty lines, lines starting with
// "#" and lines without "=" are skipped. Key and value are split at the first "=" and only blanks are trimmed
// from them; the key is matched in any case; the value of IMAGE_PATH keeps its case.
void readconfText(std::string_view text, Settings& settings);

// Applies the file, if it can be read; a missing or unreadable file changes nothing. Returns whether it was read.
bool readconfFile(const std::filesystem::path& file, Settings& settings);

}  // namespace qualt1
