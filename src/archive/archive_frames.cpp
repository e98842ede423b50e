#include "archive.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <numeric>
#include <set>
#include <tuple>
#include <utility>

#include "beacon_format.h"
#include "line_normaliser.h"
#include "pair_value.h"
#include "utc_time.h"

#include "archive_sql.h"

namespace qualt1 {

using namespace sql;

Frame frameOf(const ArchivedFrame& archived)
{
    // The closing pair is not kept; any reads the same.
    const std::string line = archived.received + "XX";
    std::optional<Frame> frame = readFrame(line, line.size());
    if (!frame) throw ArchiveError("a stored frame's characters are not a frame: " + archived.received);
    frame->mode = archived.mode;
    return *frame;
}

ArchivedFrame archivedFrame(const HeardFrame& heard)
{
    ArchivedFrame out = archivedFrame(heard.row.frame);
    out.utc = heard.utc;
    out.toneHz = heard.toneHz;
    out.snrDb = heard.snrDb;
    out.source = heard.source;
    out.station = heard.station;
    return out;
}

ArchivedFrame archivedFrame(const Frame& frame)
{
    ArchivedFrame out;
    out.kind = kindLetter(frame.kind);
    out.mode = frame.mode;
    // A mode or field that was not read is kept as "??", as a CSV row gives it back: the same frame read from
    // the text and from this program's CSV of it is the same frame.
    out.received += out.kind;
    out.received += frame.modeUnread() ? std::string_view("??") : frame.modeText.text();
    if (frame.modeUnread()) out.unrecognised = "mode";
    for (int place = 1; place <= channelsPerKind; ++place) {
        out.values[static_cast<std::size_t>(place - 1)] = frame.value(place);
        out.received += frame.unrecognised(place) ? std::string_view("??")
                                                  : frame.fields[static_cast<std::size_t>(place - 1)].text();
        if (frame.unrecognised(place)) {
            if (!out.unrecognised.empty()) out.unrecognised += ' ';
            out.unrecognised += std::to_string(channelOf(frame.kind, place).number);
        }
    }
    return out;
}

std::optional<ArchivedFrame> archivedFrameFromCsv(std::string_view row)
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
    ArchivedFrame out;
    out.kind = cells[0][0];
    const FrameKind kind = out.kind == 'A' ? FrameKind::A : FrameKind::B;
    const std::optional<double> mode = number(cells[3]);
    if (!mode) return std::nullopt;
    out.mode = *mode;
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
    out.unrecognised = std::string(cells[16]);
    out.received += out.kind;
    const bool twoFigures = out.mode >= 0 && out.mode <= 99 && out.mode == std::floor(out.mode);
    // A mode read from two figures is a whole number to 99; any other comes with "mode" in the unrecognised column.
    if (!modeUnread && !twoFigures) return std::nullopt;
    if (modeUnread) {
        out.received += "??";
    } else {
        const int figures = static_cast<int>(out.mode);
        out.received += static_cast<char>('0' + figures / 10);
        out.received += static_cast<char>('0' + figures % 10);
    }
    for (int place = 1; place <= channelsPerKind; ++place) {
        const std::optional<double> value = number(cells[static_cast<std::size_t>(3 + place)]);
        if (!value) return std::nullopt;
        out.values[static_cast<std::size_t>(place - 1)] = *value;
        if (unread[static_cast<std::size_t>(place - 1)]) {
            // A field that was not read has the value of no pair (0 V): any other is not a row of ours.
            if (*value != convert(channelOf(FrameKind::A, place).conversion, pairValue(-1))) return std::nullopt;
            out.received += "??";
            continue;
        }
        // Channel k of either kind converts like channel k of Ch A in the CSV.
        const int pair = pairOf(channelOf(FrameKind::A, place).conversion, *value);
        if (pair < 0) return std::nullopt;  // no field gives this value: not a row of ours
        out.received += beacon::cutNumbers[static_cast<std::size_t>(pair / 8)];
        out.received += beacon::cutNumbers[static_cast<std::size_t>(pair % 8)];
    }
    if (cells.size() == 18 && !cells[17].empty()) {
        out.utc = parseIsoTime(cells[17]);
        if (!out.utc && !number(cells[17])) return std::nullopt;  // seconds into a recording: no time of day
    }
    return out;
}

}  // namespace qualt1
