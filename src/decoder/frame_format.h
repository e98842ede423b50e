#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "frame_reader.h"

namespace qualt1 {

// A frame as the batch decoder reports it: its number within its kind (1, 2, ..., never capped) and the
// 1-based input line it came from.
struct NumberedFrame {
    const Frame& frame;
    std::uint64_t number;
    std::uint64_t line;
    double time = -1;  // seconds into a recording the frame's transmission began at; -1 for text input
    bool utc = false;  // time is the UTC time it began (seconds since 1970), written in ISO 8601
};

// Appends the shortest text that reads back as the identical double.
void appendNumber(std::string& out, double value);

inline constexpr std::string_view csvHeader =
    "kind,frame,line,mode,ch1,ch2,ch3,ch4,ch5,ch6,ch7,ch8,ch9,ch10,ch11,ch12,unrecognised\n";

// The header when frames come from a recording: a time column at the end.
inline constexpr std::string_view csvHeaderWithTime =
    "kind,frame,line,mode,ch1,ch2,ch3,ch4,ch5,ch6,ch7,ch8,ch9,ch10,ch11,ch12,unrecognised,time\n";

// One CSV row, ending in a line feed; with a time column when the frame has a time (seconds, or the UTC time in
// ISO 8601, "2024-05-04T23:17:10.250Z").
void appendCsvRow(std::string& out, const NumberedFrame& row);

// A CSV row read back: the frame, its number and line, and its time.
struct CsvRow {
    Frame frame;
    std::uint64_t number = 0;
    std::uint64_t line = 0;
    double time = -1;  // as in NumberedFrame: -1 for none
    bool utc = false;
};

// A row as appendCsvRow writes it, with or without its time (a CR before its line feed, as a CR LF file has, is
// allowed), read back as the frame it was written from: its fields from the values (each must be one a field
// gives), the mode's figures from the mode unless "mode" is unrecognised; a frame number or line that is no whole
// number reads as 0. None for any other row: the header, a row cut short, a value no field gives, a channel of the
// other kind.
std::optional<CsvRow> readCsvRow(std::string_view row);

// One JSON object on one line, ending in a line feed.
void appendJsonLine(std::string& out, const NumberedFrame& row);

}  // namespace qualt1
