#include "frame_format.h"

#include "utc_time.h"

#include <array>
#include <charconv>
#include <cmath>
#include <vector>

#include "beacon_format.h"
#include "pair_value.h"

namespace qualt1 {
namespace {

// A frame holds one of only 64 readings per field, so the text of every channel value is made once.
class ValueTexts {
public:
    ValueTexts()
    {
        for (int place = 1; place <= channelsPerKind; ++place) {
            const Channel& ch = channelOf(FrameKind::A, place);
            for (int pair = 0; pair < pairCount; ++pair) {
                std::string& text = texts_[static_cast<std::size_t>(place - 1)][static_cast<std::size_t>(pair)];
                appendNumber(text, convert(ch.conversion, pairValue(pair)));
            }
        }
    }

    // Channel k of either kind converts like channel k of Ch A; an unrecognised field reads 0 V like pair 0.
    const std::string& text(int place, int pair) const
    {
        return texts_[static_cast<std::size_t>(place - 1)][static_cast<std::size_t>(pair < 0 ? 0 : pair)];
    }

private:
    std::array<std::array<std::string, pairCount>, channelsPerKind> texts_;
};

const ValueTexts& valueTexts()
{
    static const ValueTexts texts;
    return texts;
}

void appendInteger(std::string& out, std::uint64_t value)
{
    char figures[24];
    const auto result = std::to_chars(figures, figures + sizeof figures, value);
    out.append(figures, result.ptr);
}

// The channel numbers of the fields that are not cut-number pairs, after "mode" when the mode is not two
// figures (in JSON, where the list holds numbers only, that is a field of its own).
void appendUnrecognised(std::string& out, const Frame& frame, char separator, bool withMode)
{
    bool first = true;
    if (withMode && frame.modeUnread()) {
        out += "mode";
        first = false;
    }
    for (int place = 1; place <= channelsPerKind; ++place) {
        if (!frame.unrecognised(place)) continue;
        if (!first) out += separator;
        appendInteger(out, static_cast<std::uint64_t>(channelOf(frame.kind, place).number));
        first = false;
    }
}

}  // namespace

void appendNumber(std::string& out, double value)
{
    char figures[32];
    const auto result = std::to_chars(figures, figures + sizeof figures, value);
    out.append(figures, result.ptr);
}

void appendCsvRow(std::string& out, const NumberedFrame& row)
{
    const ValueTexts& texts = valueTexts();
    out += kindLetter(row.frame.kind);
    out += ',';
    appendInteger(out, row.number);
    out += ',';
    appendInteger(out, row.line);
    out += ',';
    appendNumber(out, row.frame.mode);
    for (int place = 1; place <= channelsPerKind; ++place) {
        out += ',';
        out += texts.text(place, row.frame.pairs[static_cast<std::size_t>(place - 1)]);
    }
    out += ',';
    appendUnrecognised(out, row.frame, ' ', true);
    if (row.time >= 0) {
        out += ',';
        if (row.utc) {
            appendIsoTime(out, row.time);
        } else {
            appendNumber(out, row.time);
        }
    }
    out += '\n';
}

void appendJsonLine(std::string& out, const NumberedFrame& row)
{
    // Every text written here comes from the channel and mode tables, which need no escaping.
    const ValueTexts& texts = valueTexts();
    out += "{\"kind\":\"";
    out += kindLetter(row.frame.kind);
    out += "\",\"frame\":";
    appendInteger(out, row.number);
    out += ",\"line\":";
    appendInteger(out, row.line);
    out += ",\"mode\":";
    appendNumber(out, row.frame.mode);
    if (row.frame.modeUnread()) {
        out += ",\"modeUnread\":true";
    } else if (const Mode* mode = findMode(row.frame.mode)) {
        out += ",\"modeName\":\"";
        out += mode->name;
        out += '"';
    }
    out += ",\"channels\":[";
    for (int place = 1; place <= channelsPerKind; ++place) {
        const Channel& ch = channelOf(row.frame.kind, place);
        if (place > 1) out += ',';
        out += "{\"channel\":";
        appendInteger(out, static_cast<std::uint64_t>(ch.number));
        out += ",\"caption\":\"";
        out += trimmedCaption(ch);
        out += "\",\"unit\":\"";
        out += ch.unit;
        out += "\",\"value\":";
        out += texts.text(place, row.frame.pairs[static_cast<std::size_t>(place - 1)]);
        out += '}';
    }
    out += "],\"unrecognised\":[";
    appendUnrecognised(out, row.frame, ',', false);
    out += ']';
    if (row.time >= 0) {
        out += ",\"time\":";
        if (row.utc) {
            out += '"';
            appendIsoTime(out, row.time);
            out += '"';
        } else {
            appendNumber(out, row.time);
        }
    }
    out += "}\n";
}

std::optional<CsvRow> readCsvRow(std::string_view row)
{
    if (!row.empty() && row.back() == '\r') row.remove_suffix(1);
    std::vector<std::string_view> cells;
    for (std::size_t start = 0;;) {
        const std::size_t comma = row.find(',', start);
        cells.push_back(row.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos || cells.size() > 18) break;  // more cells than a frame row has
        start = comma + 1;
    }
    // kind, frame, line, mode, ch1-ch12, unrecognised, and a time when the frame came from audio.
    if (cells.size() != 17 && cells.size() != 18) return std::nullopt;
    if (cells[0] != "A" && cells[0] != "B") return std::nullopt;
    const auto number = [](std::string_view text) -> std::optional<double> {
        double value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
        return value;
    };
    // The frame's number and line say nothing of the frame: a row whose numbers were edited away is still read,
    // with 0 for them.
    const auto whole = [](std::string_view text) {
        std::uint64_t value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        return ec == std::errc() && end == text.data() + text.size() ? value : 0;
    };
    const FrameKind kind = cells[0] == "A" ? FrameKind::A : FrameKind::B;
    const std::optional<double> mode = number(cells[3]);
    if (!mode) return std::nullopt;
    // The unrecognised column: "mode", then channel numbers, separated by blanks.
    bool modeUnread = false;
    std::array<bool, channelsPerKind> unread{};
    for (std::size_t start = 0; start < cells[16].size();) {
        std::size_t blank = cells[16].find(' ', start);
        if (blank == std::string_view::npos) blank = cells[16].size();
        const std::string_view word = cells[16].substr(start, blank - start);
        start = blank + 1;
        if (word == "mode") {
            modeUnread = true;
            continue;
        }
        int channel = 0;
        const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), channel);
        const int first = kind == FrameKind::A ? 1 : channelsPerKind + 1;
        if (ec != std::errc() || end != word.data() + word.size() || channel < first ||
            channel >= first + channelsPerKind)
            return std::nullopt;
        unread[static_cast<std::size_t>(channel - first)] = true;
    }
    // The frame's characters: a mode read from two figures is a whole number to 99, any other comes with "mode"
    // in the unrecognised column; a field not read is "??".
    std::string line(1, cells[0][0]);
    const bool twoFigures = *mode >= 0 && *mode <= 99 && *mode == std::floor(*mode);
    if (!modeUnread && !twoFigures) return std::nullopt;
    if (modeUnread) {
        line += "??";
    } else {
        const int figures = static_cast<int>(*mode);
        line += static_cast<char>('0' + figures / 10);
        line += static_cast<char>('0' + figures % 10);
    }
    for (int place = 1; place <= channelsPerKind; ++place) {
        const std::optional<double> value = number(cells[static_cast<std::size_t>(3 + place)]);
        if (!value) return std::nullopt;
        // Channel k of either kind converts like channel k of Ch A in the CSV.
        const Conversion conversion = channelOf(FrameKind::A, place).conversion;
        if (unread[static_cast<std::size_t>(place - 1)]) {
            // A field that was not read has the value of no pair (0 V): any other is not a row of ours.
            if (*value != convert(conversion, pairValue(-1))) return std::nullopt;
            line += "??";
            continue;
        }
        const int pair = pairOf(conversion, *value);
        if (pair < 0) return std::nullopt;  // no field gives this value: not a row of ours
        line += beacon::cutNumbers[static_cast<std::size_t>(pair / 8)];
        line += beacon::cutNumbers[static_cast<std::size_t>(pair % 8)];
    }
    line += "XX";  // the closing pair, which is not read
    std::optional<Frame> frame = readFrame(line, line.size());
    if (!frame) return std::nullopt;
    frame->mode = *mode;
    CsvRow out{*frame, whole(cells[1]), whole(cells[2])};
    if (cells.size() == 18 && !cells[17].empty()) {
        if (const std::optional<double> utc = parseIsoTime(cells[17])) {
            out.time = *utc;
            out.utc = true;
        } else if (const std::optional<double> seconds = number(cells[17])) {
            if (*seconds >= 0) out.time = *seconds;  // seconds into a recording: no time of day
        } else {
            return std::nullopt;
        }
    }
    return out;
}

}  // namespace qualt1
