#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
    // Where the window's Listen mode takes its audio, as it last did.
    std::optional<std::string> listenFrom;    // LISTEN_FROM: "DEVICE" or "UDP" (any case)
    std::optional<std::string> listenDevice;  // LISTEN_DEVICE: the input device's system name, as it stands
    std::optional<std::string> listenUdp;     // LISTEN_UDP: [HOST:]PORT
    // The telemetry archive the window stores its frames in, and the station they are stored as received by.
    std::optional<std::string> archive;  // ARCHIVE: a file, or a postgresql:// address
    std::optional<std::string> station;  // STATION: the station's name (a call sign), as it stands
    // Telemetry servers the window forwards its exact frames from audio to, and what they are told of the station.
    std::vector<std::string> forward;      // FORWARD: one or more http(s):// URLs, separated by blanks
    std::optional<std::string> noradId;    // NORAD_ID: the satellite's catalogue number
    std::optional<std::string> location;   // LOCATION: LAT,LON in degrees, north and east positive
    std::optional<std::string> forwardCa;  // FORWARD_CA: a PEM file of authorities trusted besides the system's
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

// The text of a conf.ini with keys set: the last line of each key (in any case) gets the new value, and a key
// without a line is added at the end; every other line, comment and line end stays as it was. Control characters
// are taken out of the values, so that a value cannot end its line and start another key.
using ConfKeys = std::vector<std::pair<std::string, std::string>>;
std::string writeconfText(std::string_view text, const ConfKeys& keys);

// Sets keys in the settings file, creating it (and its folder) when it is not there: the new text is written
// beside it and renamed over it, so that a failed write leaves the old file whole; a link is written through. A
// file that is there but not a regular file of at most maxConfFileSize bytes is left alone. Returns false with
// problem (if given) set to one line naming the file and why.
bool writeconfFile(const std::filesystem::path& file, const ConfKeys& keys, std::string* problem = nullptr);

}  // namespace qualt1
