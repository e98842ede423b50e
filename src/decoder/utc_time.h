#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qualt1 {

// Times as seconds since 1970-01-01T00:00:00Z (leap seconds not counted), read and written in ISO 8601.

// Reads "2024-05-04T23:17:10", with a fraction of a second (".5"), a "Z" or an offset ("+02:00", "-0130") if
// given; a time without a zone is UTC. A space may stand for the "T". Nothing else is a time.
std::optional<double> parseIsoTime(std::string_view text);

// The start time a recorder wrote into a file's name, as "..._2024-05-04T23-17-10.ogg" (the ground-station
// network's way) or with colons; the last such time in the name counts, as UTC. None when the name has none.
std::optional<double> timeInFileName(std::string_view name);
// Where a file's name has no time timeInFileName reads but a part written like one that is no real date and time
// ("2024-02-30T10-00-00", "2024-05-04T25-00-00"), that part, for a message.
std::optional<std::string> impossibleTimeInFileName(std::string_view name);

// When a recording began, from its file's name, as every part of the program takes it: the time its name gives,
// or none, with why where the name holds a time that is not used (before 1970, the year 0000 of a recorder
// with no clock: no time of day is better than a wrong one; or a part that is no real date and time).
struct RecordingStart {
    std::optional<double> utc;
    std::string problem;  // "the time its name gives is before 1970 and is not used"; empty when none
};
RecordingStart recordingStart(std::string_view name);

// Appends the time as "2024-05-04T23:17:10.250Z", to the millisecond.
void appendIsoTime(std::string& out, double seconds);

}  // namespace qualt1
