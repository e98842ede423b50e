#include "utc_time.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace qualt1 {
namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar (Howard Hinnant's days_from_civil).
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day)
{
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

// The date of a day counted from 1970-01-01.
void civilFromDays(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day)
{
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shifted = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    month = shifted < 10 ? shifted + 3 : shifted - 9;
    year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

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

unsigned daysInMonth(std::int64_t year, unsigned month)
{
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// A date and time of day from at: YYYY-MM-DD, a T (or a space), then HH, MM and SS each after separator.
std::optional<double> dateAndTime(std::string_view text, std::size_t& at, char separator)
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
    if (month < 1 || month > 12 || day < 1 ||
        static_cast<unsigned>(day) > daysInMonth(year, static_cast<unsigned>(month)) || hour > 23 || minute > 59 ||
        second > 60)
        return std::nullopt;
    return static_cast<double>(daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                               hour * 3600 + minute * 60 + second);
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

std::optional<double> timeInFileName(std::string_view name)
{
    // Only the file's own name, not the folders it is in.
    if (const std::size_t slash = name.find_last_of('/'); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    for (std::size_t start = name.size(); start-- > 0;) {
        if (!isDigit(name[start]) || (start > 0 && isDigit(name[start - 1]))) continue;
        for (const char separator : {'-', ':'}) {
            std::size_t at = start;
            if (const std::optional<double> time = dateAndTime(name, at, separator)) return time;
        }
    }
    return std::nullopt;
}

void appendIsoTime(std::string& out, double seconds)
{
    const auto milliseconds = static_cast<std::int64_t>(std::llround(seconds * 1000));
    std::int64_t days = milliseconds / 86400000;
    std::int64_t rest = milliseconds % 86400000;
    if (rest < 0) {
        rest += 86400000;
        --days;
    }
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    civilFromDays(days, year, month, day);
    char text[48];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ", static_cast<long long>(year),
                  month, day, static_cast<long long>(rest / 3600000), static_cast<long long>(rest / 60000 % 60),
                  static_cast<long long>(rest / 1000 % 60), static_cast<long long>(rest % 1000));
    out += text;
}

}  // namespace qualt1
