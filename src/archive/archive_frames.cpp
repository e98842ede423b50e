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
#include "frame_format.h"
#include "line_normaliser.h"
#include "pair_value.h"
#include "utc_time.h"

#include "archive_sql.h"

namespace qualt1 {

using namespace sql;

double ArchivedFrame::value(int place) const
{
    const Channel& channel = channelOf(kindOfLetter(kind), place);
    return convert(channel.conversion, pairValue(pairs[static_cast<std::size_t>(place - 1)]));
}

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
    out.closing = frame.closing.text();
    for (int place = 1; place <= channelsPerKind; ++place) {
        out.pairs[static_cast<std::size_t>(place - 1)] =
            std::max<std::int8_t>(0, frame.pairs[static_cast<std::size_t>(place - 1)]);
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
    const std::optional<CsvRow> read = readCsvRow(row);
    if (!read) return std::nullopt;
    ArchivedFrame out = archivedFrame(read->frame);
    if (read->utc) out.utc = read->time;
    return out;
}

}  // namespace qualt1
