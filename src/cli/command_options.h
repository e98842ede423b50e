#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "audio_reader.h"

// The batch decoder's options, as its command line gives them.
namespace qualt1::cli {

inline constexpr std::string_view program = "qualt1-decode";

// What --help prints.
extern const std::string_view usageText;

enum class Format { Csv, Json };

struct Options {
    Format format = Format::Csv;
    bool diagnostics = false;
    bool validOnly = false;
    bool audio = false;
    bool text = false;
    double tone = 0;
    std::optional<morse::RawSample> raw;
    std::optional<std::string> udp;   // the address to listen on
    std::optional<double> startTime;  // UTC, seconds since 1970
    int rate = 0;
    int channels = 0;  // 0: not given, one
    bool help = false;
    bool version = false;
    std::optional<std::string> file;  // the first input
    std::vector<std::string> inputs;  // every input file or folder, in the order given
    bool batch = false;               // several recordings, or a folder of them, decoded at once
    bool diversity = false;           // one pass heard by several receivers: a recording's channels, or recordings
    int jobs = 0;                     // how many at once; 0: one for each core
    std::optional<std::string> archive;
    std::optional<std::string> station;         // as call signs are compared (stationName)
    std::optional<std::string> stationAsGiven;  // as it was typed, which earlier versions named things after
    std::vector<std::string> forward;           // telemetry servers' URLs
    bool forwardDryRun = false;
    std::optional<std::string> forwardCa;  // a PEM file of authorities trusted besides the system's
    std::optional<std::string> noradId;
    std::optional<std::pair<double, double>> location;
    bool query = false;
    std::optional<std::string> import;
    int channel = 0;
    std::optional<double> from, to;
};

struct UsageError {
    std::string message;
};

// Options or the usage error that stops them.
std::variant<Options, UsageError> parseOptions(std::span<const char* const> args);

}  // namespace qualt1::cli
