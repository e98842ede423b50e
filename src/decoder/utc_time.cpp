#include "utc_time.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace qualt1 {
namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads exactly count digits at at, moving past them.
bool digits(std::string_view text, std::size_t& at, int count, int& value)
{
    value = 0;
    for (int i = 0; i < count; ++i, ++at) {
        if (at >= text.size() || !isDigit(text[at])) return false;
        value = value * 10 + (text[at] - '0');
    }
    return true;
}

// A date and time of day from at: YYYY-MM-DD, a T (or a space), then HH, MM and SS each after separator.
// impossible, when given, is set where the text has that shape but names no real time (February 30th, 25:00).
std::optional<double> dateAndTime(std::string_view text, std::size_t& at, char separator, bool* impossible = nullptr)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!digits(text, at, 4, year) || at >= text.size() || text[at++] != '-' || !digits(text, at, 2, month) ||
        at >= text.size() || text[at++] != '-' || !digits(text, at, 2, day))
        return std::nullopt;
    if (at >= text.size() || (text[at] != 'T' && text[at] != ' ')) return std::nullopt;
    ++at;
    if (!digits(text, at, 2, hour) || at >= text.size() || text[at++] != separator || !digits(text, at, 2, minute) ||
        at >= text.size() || text[at++] != separator || !digits(text, at, 2, second))
        return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    if (!date.ok() || hour > 23 || minute > 59 || second > 60) {
        if (impossible != nullptr) *impossible = true;
        return std::nullopt;
    }
    const std::chrono::sys_seconds time = std::chrono::sys_days(date) + std::chrono::hours(hour) +
                                          std::chrono::minutes(minute) + std::chrono::seconds(second);
    return static_cast<double>(time.time_since_epoch().count());
}

}  // namespace

std::optional<double> parseIsoTime(std::string_view text)
{
    std::size_t at = 0;
    std::optional<double> time = dateAndTime(text, at, ':');
    if (!time) return std::nullopt;
    if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
        ++at;
        double scale = 0.1, fraction = 0;
        const std::size_t first = at;
        for (; at < text.size() && isDigit(text[at]); ++at, scale /= 10) fraction += (text[at] - '0') * scale;
        if (at == first) return std::nullopt;
        *time += fraction;
    }
    if (at == text.size()) return time;
    if (text[at] == 'Z' && at + 1 == text.size()) return time;
    if (text[at] != '+' && text[at] != '-') return std::nullopt;
    const int sign = text[at++] == '+' ? 1 : -1;
    int hours = 0, minutes = 0;
    if (!digits(text, at, 2, hours)) return std::nullopt;
    if (at < text.size() && text[at] == ':') ++at;
    if (!digits(text, at, 2, minutes) || at != text.size() || hours > 23 || minutes > 59) return std::nullopt;
    // A time at an offset east of UTC is that much earlier in UTC.
    return *time - sign * (hours * 3600 + minutes * 60);
}

namespace {

// The last time written in a file's own name (not the folders it is in) and, where there is none, the last part
// of the name written like one that is no real date and time.
struct NameTime {
    std::optional<double> time;
    std::optional<std::string> impossible;
};

NameTime readNameTime(std::string_view name)
{
    if (const std::size_t slash = name.find_last_of('/'); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    NameTime out;
    for (std::size_t start = name.size(); start-- > 0;) {
        if (!isDigit(name[start]) || (start > 0 && isDigit(name[start - 1]))) continue;
        for (const char separator : {'-', ':'}) {
            std::size_t at = start;
            bool impossible = false;
            if (const std::optional<double> time = dateAndTime(name, at, separator, &impossible)) return {time, {}};
            if (impossible && !out.impossible) out.impossible = std::string(name.substr(start, at - start));
        }
    }
    return out;
}

}  // namespace

std::optional<double> timeInFileName(std::string_view name)
{
    return readNameTime(name).time;
}

std::optional<std::string> impossibleTimeInFileName(std::string_view name)
{
    return readNameTime(name).impossible;
}

RecordingStart recordingStart(std::string_view name)
{
    const std::optional<double> time = timeInFileName(name);
    if (time && *time < 0) return {std::nullopt, "the time its name gives is before 1970 and is not used"};
    if (time) return {time, {}};
    if (const std::optional<std::string> impossible = impossibleTimeInFileName(name))
        return {std::nullopt, "'" + *impossible + "' in its name is no real date and time and is not used"};
    return {};
}

void appendIsoTime(std::string& out, double seconds)
{
    const std::chrono::sys_time<std::chrono::milliseconds> time{
        std::chrono::milliseconds(std::llround(seconds * 1000))};
    const std::chrono::sys_days day = std::chrono::floor<std::chrono::days>(time);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss<std::chrono::milliseconds> clock{time - day};
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
    out += text;
}

}  // namespace qualt1
