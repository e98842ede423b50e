/*
 * Turns text settings (a position, a catalogue number, a server URL) into checked values, decides
 * whether a heard frame may be sent on, and builds the form body that carries it. A heard frame is
 * first joined into one string of received characters, which goes out in hexadecimal beside the
 * station's data. Nothing is kept between calls, and sidsForm does not ask forwardable, so that
 * check belongs to the caller.
 */
#include "sids_form.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "utc_time.h"

namespace qualt1 {
namespace {

// Form encoding (application/x-www-form-urlencoded): letters, figures and "-._~" as they are, a blank as '+',
// every other byte as %HH.
void appendEncoded(std::string& out, std::string_view text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    for (const char c : text) {
        // Where char is signed, a byte from 0x80 up would be negative and index outside the hex
        // table.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out += c;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 15];
        }
    }
}

// The '&' depends on whether out is empty, so out must start empty and hold nothing but fields.
void appendField(std::string& out, std::string_view name, std::string_view value)
{
    if (!out.empty()) out += '&';
    appendEncoded(out, name);
    out += '=';
    appendEncoded(out, value);
}

std::string degrees(double value, char positive, char negative)
{
    // Rounded first: a value that rounds to 0.00 is north or east, not "0.00S".
    const double rounded = std::round(value * 100) / 100;
    char text[32];
    std::snprintf(text, sizeof text, "%.2f%c", std::abs(rounded), rounded < 0 ? negative : positive);
    return text;
}

}  // namespace

std::optional<std::pair<double, double>> parseLocation(std::string_view text)
{
    const std::size_t comma = text.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    // The whole part has to be one number: from_chars skips no blanks, and the end check refuses
    // "10.5x" or a second comma. It also reads "nan", which the range test below would let
    // through, since comparisons with NaN are false; isfinite stops it.
    const auto number = [](std::string_view part) -> std::optional<double> {
        double value = 0;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (ec != std::errc() || end != part.data() + part.size() || !std::isfinite(value)) return std::nullopt;
        return value;
    };
    const std::optional<double> latitude = number(text.substr(0, comma)), longitude = number(text.substr(comma + 1));
    if (!latitude || !longitude || std::abs(*latitude) > 90 || std::abs(*longitude) > 180) return std::nullopt;
    return std::pair(*latitude, *longitude);
}

bool catalogueNumber(std::string_view text)
{
    return !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string_view::npos &&
           text.find_first_not_of('0') != std::string_view::npos;
}

std::optional<std::string> forwardUrl(std::string_view text)
{
    const std::size_t colon = text.find("://");
    if (colon == std::string_view::npos || colon + 3 >= text.size()) return std::nullopt;
    std::string scheme(text.substr(0, colon));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (scheme != "http" && scheme != "https") return std::nullopt;
    // Only the scheme changes case; host and path keep theirs, as a path may depend on it.
    return scheme + std::string(text.substr(colon));
}

bool forwardable(const HeardFrame& heard, bool text)
{
    return heard.utc.has_value() && (text || heard.origin == Origin::Audio) && !heard.row.frame.anyUnrecognised() &&
           !heard.row.frame.modeUnread();
}

std::string sidsForm(const HeardFrame& heard, const SidsStation& station)
{
    std::string received;
    received += heard.row.frame.kind == FrameKind::A ? 'A' : 'B';
    received += heard.row.frame.modeText.text();
    for (const FieldText& field : heard.row.frame.fields) received += field.text();
    received += heard.row.frame.closing.text();
    // A frame without a UTC time would be stamped 0, the start of 1970; forwardable refuses such
    // frames.
    return sidsForm(received, heard.utc.value_or(0), station);
}

std::string sidsForm(std::string_view received, double utc, const SidsStation& station)
{
    std::string frame;
    static constexpr char hex[] = "0123456789ABCDEF";
    // Two figures for each character, high half first: 'A' (0x41) becomes "41".
    for (const char c : received) {
        frame += hex[static_cast<unsigned char>(c) >> 4];
        frame += hex[static_cast<unsigned char>(c) & 15];
    }
    std::string timestamp;
    appendIsoTime(timestamp, utc);
    std::string out;
    appendField(out, "noradID", station.noradId);
    appendField(out, "source", station.callsign);
    appendField(out, "timestamp", timestamp);
    appendField(out, "frame", frame);
    appendField(out, "locator", "longLat");
    appendField(out, "longitude", degrees(station.longitude, 'E', 'W'));
    appendField(out, "latitude", degrees(station.latitude, 'N', 'S'));
    return out;
}

}  // namespace qualt1
