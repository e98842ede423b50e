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
namespace {

// A batch's new frames of one kind in one hour, as the hours table keeps them.
struct HourRow {
    // Zero marks a row that has not yet taken its first frame.
    qint64 frames = 0;
    double firstUtc = 0, lastUtc = 0;
    // Pair indexes, not converted values. A lowest index stands for a lowest value as long as a
    // conversion's values do not fall when the index rises.
    std::array<int, channelsPerKind> low{}, high{};
};

}  // namespace

using namespace sql;

std::size_t Archive::store(const std::vector<ArchivedFrame>& frames)
{
    // Every frame is checked before anything is written.
    for (const ArchivedFrame& frame : frames) {
        if (frame.kind != 'A' && frame.kind != 'B')
            throw ArchiveError("archive '" + name_ + "': a frame of kind '" + std::string(1, frame.kind) +
                               "', which the beacon does not send");
        const FrameKind kind = kindOfLetter(frame.kind);
        for (int place = 1; place <= channelsPerKind; ++place) {
            const int pair = frame.pairs[static_cast<std::size_t>(place - 1)];
            if (pair < 0 || pair >= pairCount)
                throw ArchiveError("archive '" + name_ + "': channel " + std::to_string(channelOf(kind, place).number) +
                                   " of a frame is pair " + std::to_string(pair) + ", which no field gives");
        }
    }
    // Rows are written in one order whoever writes them (sources by name, frames by key, hours by kind and hour),
    // so that two programs storing at once may wait for each other but never each for the other. Of two frames
    // with one key, the batch's first is kept.
    std::vector<std::size_t> order(frames.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    const auto key = [&](std::size_t i) {
        return std::tuple(frames[i].kind, heardKey(frames[i].utc), std::string_view(frames[i].station),
                          std::string_view(frames[i].received));
    };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
    // A PostgreSQL server may still give up one writer's transaction for another's: the batch is stored again.
    for (int attempt = 1;; ++attempt) {
        try {
            return storeInOrder(frames, order);
        } catch (const Contention& given) {
            if (attempt == 3)
                throw ArchiveError("archive '" + name_ +
                                   "' could not be written, three times: " + sqlError(given.error));
        }
    }
}

std::size_t Archive::storeInOrder(const std::vector<ArchivedFrame>& frames, const std::vector<std::size_t>& order)
{
    QSqlDatabase db = database();
    const auto fail = [&](const QSqlError& error) {
        rollBack(db);
        if (contention(error)) throw Contention{error};
        throw ArchiveError("archive '" + name_ + "' could not be written: " + sqlError(error));
    };
    QSqlQuery begin(db), findSource(db), addSource(db), insert(db), hour(db);
    if (!begin.exec(QLatin1String(dialect_->beginWrite))) fail(begin.lastError());

    // Each source's id, the source added when it is missing. Another program may add it at the same moment: the
    // insert then waits for that program's transaction and adds nothing, and the second look finds its row.
    std::map<std::string, qlonglong> sourceIds;
    for (const ArchivedFrame& frame : frames) sourceIds.emplace(frame.source, 0);
    if (!findSource.prepare(QStringLiteral("SELECT id FROM sources WHERE name = ?"))) fail(findSource.lastError());
    if (!addSource.prepare(QStringLiteral("INSERT INTO sources (name) VALUES (?) ON CONFLICT DO NOTHING")))
        fail(addSource.lastError());
    const auto find = [&](const QString& name) -> std::optional<qlonglong> {
        findSource.addBindValue(name);
        if (!findSource.exec()) fail(findSource.lastError());
        std::optional<qlonglong> id;
        if (findSource.next()) id = findSource.value(0).toLongLong();
        findSource.finish();
        return id;
    };
    for (auto& [source, id] : sourceIds) {
        const QString name = storedText(source);
        std::optional<qlonglong> found = find(name);
        if (!found) {
            addSource.addBindValue(name);
            if (!addSource.exec()) fail(addSource.lastError());
            found = find(name);
            if (!found) fail(findSource.lastError());
        }
        id = *found;
    }

    if (!insert.prepare(QStringLiteral(
            "INSERT INTO frames (station, kind, received, heard, utc, mode, ch1, ch2, ch3, ch4, ch5, ch6, ch7, ch8,"
            " ch9, ch10, ch11, ch12, unrecognised, source, tone_tenths, snr_tenths)"
            " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
            " ON CONFLICT DO NOTHING")))
        fail(insert.lastError());
    // A frame heard within sameFrameSeconds of the same station's frame with the same characters is that frame.
    // Two programs storing one station's frames at once take turns: SQLite's write transaction holds the file, and
    // PostgreSQL's writers first take a lock of each station's, in the order of their names (so that two never
    // each wait for the other).
    QSqlQuery lock(db), same(db);
    if (dialect_ == &postgresql) {
        std::set<std::string> stations;
        for (const ArchivedFrame& frame : frames)
            if (frame.utc) stations.insert(frame.station);
        if (!stations.empty() && !lock.prepare(QStringLiteral("SELECT pg_advisory_xact_lock(?)")))
            fail(lock.lastError());
        for (const std::string& station : stations) {
            lock.addBindValue(stationLockKey(station));
            if (!lock.exec()) fail(lock.lastError());
            lock.finish();
        }
    }
    if (!same.prepare(QStringLiteral("SELECT 1 FROM frames WHERE kind = ? AND station = ? AND received = ?"
                                     " AND heard >= ? AND heard <= ? AND utc >= ? AND utc <= ?")))
        fail(same.lastError());
    std::map<std::pair<char, qint64>, HourRow> hours;
    std::size_t added = 0;
    for (const std::size_t i : order) {
        const ArchivedFrame& frame = frames[i];
        if (frame.utc) {
            same.addBindValue(QString(QLatin1Char(frame.kind)));
            same.addBindValue(storedText(frame.station));
            same.addBindValue(storedText(frame.received));
            same.addBindValue(static_cast<qint64>(std::floor(*frame.utc - sameFrameSeconds)));
            same.addBindValue(static_cast<qint64>(std::floor(*frame.utc + sameFrameSeconds)));
            same.addBindValue(*frame.utc - sameFrameSeconds);
            same.addBindValue(*frame.utc + sameFrameSeconds);
            if (!same.exec()) fail(same.lastError());
            const bool there = same.next();
            same.finish();
            if (there) continue;
        }
        insert.addBindValue(storedText(frame.station));
        insert.addBindValue(QString(QLatin1Char(frame.kind)));
        insert.addBindValue(storedText(frame.received));
        insert.addBindValue(heardKey(frame.utc));
        insert.addBindValue(optional(frame.utc));
        insert.addBindValue(frame.mode);
        for (const int pair : frame.pairs) insert.addBindValue(pair);
        insert.addBindValue(QString::fromStdString(frame.unrecognised));
        insert.addBindValue(sourceIds.at(frame.source));
        insert.addBindValue(tenths(frame.toneHz));
        insert.addBindValue(tenths(frame.snrDb));
        if (!insert.exec()) fail(insert.lastError());
        if (insert.numRowsAffected() <= 0) continue;  // already there
        ++added;
        if (!frame.utc) continue;
        HourRow& row = hours[{frame.kind, static_cast<qint64>(std::floor(*frame.utc / 3600))}];
        if (row.frames == 0) {
            row.firstUtc = row.lastUtc = *frame.utc;
            std::copy(frame.pairs.begin(), frame.pairs.end(), row.low.begin());
            row.high = row.low;
        }
        row.firstUtc = std::min(row.firstUtc, *frame.utc);
        row.lastUtc = std::max(row.lastUtc, *frame.utc);
        for (std::size_t k = 0; k < row.low.size(); ++k) {
            row.low[k] = std::min<int>(row.low[k], frame.pairs[k]);
            row.high[k] = std::max<int>(row.high[k], frame.pairs[k]);
        }
        ++row.frames;
    }

    // The batch's new frames added to their hours, each hour once.
    if (!hours.empty()) {
        QString columns, values, updates;
        for (const char* side : {"low", "high"})
            for (int k = 1; k <= channelsPerKind; ++k) {
                const QString name = QStringLiteral("%1%2").arg(QLatin1String(side)).arg(k);
                columns += QStringLiteral(", ") + name;
                values += QStringLiteral(", ?");
                updates += QStringLiteral(", %1 = %2(hours.%1, excluded.%1)")
                               .arg(name, side[0] == 'l' ? QStringLiteral("{least}") : QStringLiteral("{greatest}"));
            }
        if (!hour.prepare(
                inDialect(*dialect_, QStringLiteral("INSERT INTO hours (kind, hour, frames, first_utc, "
                                                    "last_utc%1) VALUES (?, ?, ?, ?, ?%2)"
                                                    " ON CONFLICT (kind, hour) DO UPDATE SET"
                                                    " frames = hours.frames + excluded.frames,"
                                                    " first_utc = {least}(hours.first_utc, excluded.first_utc),"
                                                    " last_utc = {greatest}(hours.last_utc, excluded.last_utc)%3")
                                         .arg(columns, values, updates))))
            fail(hour.lastError());
    }
    for (const auto& [at, row] : hours) {
        hour.addBindValue(QString(QLatin1Char(at.first)));
        hour.addBindValue(at.second);
        hour.addBindValue(row.frames);
        hour.addBindValue(row.firstUtc);
        hour.addBindValue(row.lastUtc);
        for (const int pair : row.low) hour.addBindValue(pair);
        for (const int pair : row.high) hour.addBindValue(pair);
        if (!hour.exec()) fail(hour.lastError());
    }
    if (!db.commit()) fail(db.lastError());
    return added;
}

namespace {

// The kind and column of channel 1-24; the column is one of twelve fixed names, never text from outside.
std::pair<QString, QString> channelColumn(int channel)
{
    if (channel < 1 || channel > channelCount)
        throw ArchiveError("channel " + std::to_string(channel) + " is not one of 1 to 24");
    // Channels 1 to 12 are kind A and 13 to 24 kind B, both using ch1 to ch12: channel 12 gives A
    // and ch12, channel 13 gives B and ch1.
    const bool kindA = channel <= channelsPerKind;
    const int place = kindA ? channel : channel - channelsPerKind;
    return {kindA ? QStringLiteral("A") : QStringLiteral("B"), QStringLiteral("ch%1").arg(place)};
}

// The value of a stored pair index; an index outside 0-63 (a file written by something else) reads as pair 0.
double valueOfPair(const std::array<double, pairCount>& values, const QVariant& stored)
{
    // A null or a value that is no number converts to 0, and so also reads as pair 0.
    const qlonglong pair = stored.toLongLong();
    return values[pair >= 0 && pair < pairCount ? static_cast<std::size_t>(pair) : 0];
}

// The range on the key's seconds first (the clustered key), then on the exact time.
constexpr auto inRange = "kind = ? AND heard >= ? AND heard <= ? AND utc >= ? AND utc <= ?";

void bindRange(QSqlQuery& query, const QString& kind, double from, double to)
{
    query.addBindValue(kind);
    // The clamp lets a caller pass an infinite bound, since converting a double beyond the
    // integer's range is undefined. Rounding the upper bound down loses nothing: up to 7200.5
    // gives second 7200, which still holds a frame at 7200.3.
    query.addBindValue(static_cast<qint64>(std::floor(std::clamp(from, -1e15, 1e15))));
    query.addBindValue(static_cast<qint64>(std::floor(std::clamp(to, -1e15, 1e15))));
    query.addBindValue(from);
    query.addBindValue(to);
}

}  // namespace

std::vector<ChannelPoint> Archive::query(int channel, double from, double to, const std::optional<std::string>& station)
{
    // The channel is checked before the database is asked for, and the column name that goes into
    // the SQL text comes from here. Times and station are bound as values.
    const auto [kind, column] = channelColumn(channel);
    QSqlQuery select(database());
    select.setForwardOnly(true);
    select.prepare(QStringLiteral("SELECT utc, %1, station FROM frames WHERE %2%3 ORDER BY heard, utc, station")
                       .arg(column, QLatin1String(inRange), station ? QStringLiteral(" AND station = ?") : QString()));
    // The station's marker comes last in the text, so it is bound after the range. A row whose utc
    // is null fails the range comparisons and is not returned.
    bindRange(select, kind, from, to);
    if (station) select.addBindValue(storedText(*station));
    if (!select.exec())
        throw ArchiveError("archive '" + name_ + "' could not be read: " + sqlError(select.lastError()));
    std::vector<ChannelPoint> points;
    // The parameter hides the function of the same name, hence the namespace in front.
    const auto& values = fieldValues(qualt1::channel(channel).conversion);
    while (select.next())
        points.push_back({select.value(0).toDouble(), valueOfPair(values, select.value(1)),
                          select.value(2).toString().toStdString()});
    return points;
}

std::vector<ChannelSpan> Archive::overview(int channel, double from, double to, int spans)
{
    const auto [kindName, columnName] = channelColumn(channel);
    const QString kind = kindName, column = columnName;  // named variables: clang 14 captures no structured binding
    // Written as a negation so that a NaN bound also gives an empty result. An invalid channel has
    // already thrown by now.
    if (spans < 1 || !(to > from)) return {};
    const auto& values = fieldValues(qualt1::channel(channel).conversion);
    const double width = (to - from) / spans;
    std::vector<ChannelSpan> out(static_cast<std::size_t>(spans), ChannelSpan{0, 0, 0, 0, 0});
    const auto add = [&](double first, double last, double low, double high, std::size_t frames) {
        // The span is chosen by the first time of the group. The clamp keeps the upper edge in:
        // for 0 to 100 in 4 spans, a frame at 100 computes as 4 and goes into span 3. An hour
        // crossing a span's edge goes whole to the span of its first frame.
        const auto at = static_cast<std::size_t>(std::clamp(std::floor((first - from) / width), 0.0, spans - 1.0));
        ChannelSpan& span = out[at];
        if (span.frames == 0) {
            span = {first, last, low, high, frames};
        } else {
            span = {std::min(span.firstUtc, first), std::max(span.lastUtc, last), std::min(span.low, low),
                    std::max(span.high, high), span.frames + frames};
        }
    };
    const auto fail = [&](const QSqlQuery& query) {
        throw ArchiveError("archive '" + name_ + "' could not be read: " + sqlError(query.lastError()));
    };
    // The frames of a stretch, each span's lowest and highest read inside the database.
    const auto readFrames = [&](double begin, double end) {
        // An empty stretch is normal: when the range starts on a full hour, the part before that
        // hour ends just below its own beginning.
        if (end < begin) return;
        QSqlQuery select(database());
        select.setForwardOnly(true);
        // The span number serves for grouping alone; add works it out again from the lowest time.
        select.prepare(QStringLiteral("SELECT %1 AS span, MIN(utc), MAX(utc), MIN(%2), MAX(%2), COUNT(*) FROM frames"
                                      " WHERE %3 GROUP BY span")
                           .arg(QLatin1String(dialect_->wholePart).arg(QLatin1String("(utc - ?) / ?")), column,
                                QLatin1String(inRange)));
        // These two markers stand in the selected columns, ahead of the range. The start of the
        // whole range is bound, not the stretch's, so that both end parts use the same span
        // numbers.
        select.addBindValue(from);
        select.addBindValue(width);
        bindRange(select, kind, begin, end);
        if (!select.exec()) fail(select);
        while (select.next())
            add(select.value(1).toDouble(), select.value(2).toDouble(), valueOfPair(values, select.value(3)),
                valueOfPair(values, select.value(4)), static_cast<std::size_t>(select.value(5).toLongLong()));
    };
    // A span of two hours or more is drawn from the hours wholly inside the range, and the frames of the part
    // hours at its two ends; a shorter one from the frames themselves.
    const double firstHour = std::ceil(from / 3600), endHour = std::floor(to / 3600);
    // For 5400 to 30600 in 3 spans the width is 8400, so hours 2 to 7 come from the hours table,
    // and the frames from 5400 to just below 7200 and from 28800 to 30600 are read one by one.
    if (width < 7200 || endHour - firstHour < 1) {
        readFrames(from, to);
    } else {
        // The bounds are inclusive, so this part stops at the largest number below the full hour;
        // a frame exactly on the hour would otherwise count here and in its hour's row.
        readFrames(from, std::nextafter(firstHour * 3600, -1e300));
        readFrames(endHour * 3600, to);
        QSqlQuery select(database());
        select.setForwardOnly(true);
        // Cutting the first two letters turns ch7 into 7, which gives low7 and high7.
        select.prepare(QStringLiteral("SELECT first_utc, last_utc, low%1, high%1, frames FROM hours"
                                      " WHERE kind = ? AND hour >= ? AND hour < ?")
                           .arg(column.mid(2)));
        select.addBindValue(kind);
        select.addBindValue(static_cast<qint64>(firstHour));
        // Excluded by the query, because the frames from this hour on were read above.
        select.addBindValue(static_cast<qint64>(endHour));
        if (!select.exec()) fail(select);
        while (select.next())
            add(select.value(0).toDouble(), select.value(1).toDouble(), valueOfPair(values, select.value(2)),
                valueOfPair(values, select.value(3)), static_cast<std::size_t>(select.value(4).toLongLong()));
    }
    // Spans without frames are dropped, so the result may be shorter than asked for. The rest stay
    // in order, and a caller must place them by their times, not by their index.
    std::erase_if(out, [](const ChannelSpan& span) { return span.frames == 0; });
    return out;
}

std::vector<ArchivedFrame> Archive::frames(double from, double to)
{
    QSqlQuery select(database());
    select.setForwardOnly(true);
    // Values are read below by position, so a column added in the middle shifts the numbers after
    // it. The join leaves out a frame whose source has no row.
    select.prepare(QStringLiteral(
        "SELECT kind, mode, ch1, ch2, ch3, ch4, ch5, ch6, ch7, ch8, ch9, ch10, ch11, ch12, unrecognised, received, utc,"
        " sources.name, station, tone_tenths, snr_tenths FROM frames JOIN sources ON sources.id = frames.source"
        " WHERE heard >= ? AND heard <= ? AND utc >= ? AND utc <= ? ORDER BY heard, utc, kind"));
    select.addBindValue(static_cast<qint64>(std::floor(std::clamp(from, -1e15, 1e15))));
    select.addBindValue(static_cast<qint64>(std::floor(std::clamp(to, -1e15, 1e15))));
    select.addBindValue(from);
    select.addBindValue(to);
    if (!select.exec())
        throw ArchiveError("archive '" + name_ + "' could not be read: " + sqlError(select.lastError()));
    std::vector<ArchivedFrame> out;
    while (select.next()) {
        ArchivedFrame& frame = out.emplace_back();
        frame.kind = select.value(0).toString() == QLatin1String("B") ? 'B' : 'A';
        frame.mode = select.value(1).toDouble();
        // Keeps a damaged index in range before it is narrowed to eight bits: -3 becomes 0 and 99
        // becomes the last pair, whereas valueOfPair reads both as pair 0.
        for (std::size_t k = 0; k < frame.pairs.size(); ++k)
            frame.pairs[k] =
                static_cast<std::int8_t>(std::clamp(select.value(2 + static_cast<int>(k)).toInt(), 0, pairCount - 1));
        frame.unrecognised = select.value(14).toString().toStdString();
        frame.received = select.value(15).toString().toStdString();
        frame.utc = select.value(16).toDouble();
        frame.source = select.value(17).toString().toStdString();
        frame.station = select.value(18).toString().toStdString();
        // Stored as whole tenths, so 6503 reads as 650.3. A null leaves the field as a new frame
        // has it.
        if (!select.value(19).isNull()) frame.toneHz = static_cast<double>(select.value(19).toLongLong()) / 10;
        if (!select.value(20).isNull()) frame.snrDb = static_cast<double>(select.value(20).toLongLong()) / 10;
    }
    return out;
}

std::size_t Archive::size()
{
    QSqlQuery count(database());
    // The result starts before its first row, so next() has to succeed before the count can be
    // read. Frames without a time are counted too, though range queries do not return them.
    if (!count.exec(QStringLiteral("SELECT COUNT(*) FROM frames")) || !count.next())
        throw ArchiveError("archive '" + name_ + "' could not be read: " + sqlError(count.lastError()));
    return static_cast<std::size_t>(count.value(0).toLongLong());
}

}  // namespace qualt1
