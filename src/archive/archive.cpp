#include "archive.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <map>
#include <utility>

#include "beacon_format.h"
#include "pair_value.h"
#include "utc_time.h"

namespace qualt1 {

namespace {

// The statements that bring an archive to each version in turn; the schema of version 1 first.
struct Migration {
    int version;
    const char* statement;
};
const Migration migrations[] = {
    // Where frames came from (a file, a live source), each name once: a year of frames from one receiver names it
    // half a million times.
    {1, "CREATE TABLE sources (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE)"},
    // Clustered by kind and second, so that a channel over a time range is read from neighbouring pages, and
    // without a second index: the key is also what makes a frame the same frame (its station, its characters and
    // the second its transmission began; -1 for pasted text, which has no time).
    {1,
     "CREATE TABLE frames ("
     " kind TEXT NOT NULL,"
     " heard INTEGER NOT NULL,"
     " station TEXT NOT NULL,"
     " received TEXT NOT NULL,"
     " utc REAL,"
     " mode REAL NOT NULL,"
     " ch1 REAL NOT NULL, ch2 REAL NOT NULL, ch3 REAL NOT NULL, ch4 REAL NOT NULL, ch5 REAL NOT NULL,"
     " ch6 REAL NOT NULL, ch7 REAL NOT NULL, ch8 REAL NOT NULL, ch9 REAL NOT NULL, ch10 REAL NOT NULL,"
     " ch11 REAL NOT NULL, ch12 REAL NOT NULL,"
     " unrecognised TEXT NOT NULL,"
     " source INTEGER NOT NULL REFERENCES sources (id),"
     " tone_tenths INTEGER,"  // the tone in tenths of a hertz and the SNR in tenths of a decibel: integers
     " snr_tenths INTEGER,"   // take a fraction of a REAL's 8 bytes, and a year of frames fits in 100 MB
     " PRIMARY KEY (kind, heard, station, received)) WITHOUT ROWID"},
    // Each hour's frames of each kind, and each channel's lowest and highest value in them, kept as frames are
    // stored: a chart of months or a year reads these instead of every frame.
    {1,
     "CREATE TABLE hours ("
     " kind TEXT NOT NULL,"
     " hour INTEGER NOT NULL,"  // the hour since 1970
     " frames INTEGER NOT NULL,"
     " first_utc REAL NOT NULL,"
     " last_utc REAL NOT NULL,"
     " low1 REAL, low2 REAL, low3 REAL, low4 REAL, low5 REAL, low6 REAL,"
     " low7 REAL, low8 REAL, low9 REAL, low10 REAL, low11 REAL, low12 REAL,"
     " high1 REAL, high2 REAL, high3 REAL, high4 REAL, high5 REAL, high6 REAL,"
     " high7 REAL, high8 REAL, high9 REAL, high10 REAL, high11 REAL, high12 REAL,"
     " PRIMARY KEY (kind, hour)) WITHOUT ROWID"},
};

std::string sqlError(const QSqlError& error)
{
    const QString text = error.text().trimmed();
    return text.isEmpty() ? std::string("unknown database error") : text.toStdString();
}

QVariant optional(const std::optional<double>& value)
{
    return value ? QVariant(*value) : QVariant(QMetaType(QMetaType::Double));
}

// A value in tenths, as a whole number; NULL when there is none.
QVariant tenths(const std::optional<double>& value)
{
    if (!value || !std::isfinite(*value)) return QVariant(QMetaType(QMetaType::LongLong));
    return QVariant(static_cast<qlonglong>(std::llround(std::clamp(*value, -1e15, 1e15) * 10)));
}

// The key of a transmission's time: its second, so that two readings of one transmission agree; -1 for none.
qint64 heardKey(const std::optional<double>& utc)
{
    return utc ? static_cast<qint64>(std::floor(*utc)) : -1;
}

}  // namespace

ArchivedFrame archivedFrame(const Frame& frame)
{
    ArchivedFrame out;
    out.kind = kindLetter(frame.kind);
    out.mode = frame.mode;
    out.received += out.kind;
    out.received += frame.modeText.text();
    if (frame.modeUnread()) out.unrecognised = "mode";
    for (int place = 1; place <= channelsPerKind; ++place) {
        out.values[static_cast<std::size_t>(place - 1)] = frame.value(place);
        out.received += frame.fields[static_cast<std::size_t>(place - 1)].text();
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
        if (comma == std::string_view::npos) break;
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
    if (modeUnread || out.mode < 0 || out.mode > 99 || out.mode != std::floor(out.mode)) {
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
            out.received += "??";
            continue;
        }
        // Channel k of either kind converts like channel k of Ch A in the CSV.
        const Channel& channel = channelOf(FrameKind::A, place);
        int pair = -1;
        for (int p = 0; p < pairCount && pair < 0; ++p)
            if (convert(channel.conversion, pairValue(p)) == *value) pair = p;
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

Archive::Archive(const std::string& file) : file_(file)
{
    static std::atomic<int> opened = 0;
    connection_ = "qualt1-archive-" + std::to_string(++opened);
    const QString path = QString::fromStdString(file);
    const QFileInfo info(path);
    if (!info.absoluteDir().exists() && !QDir().mkpath(info.absolutePath()))
        throw ArchiveError("archive '" + file + "': its folder could not be made");
    if (info.exists() && !info.isFile()) throw ArchiveError("archive '" + file + "': it is not a regular file");
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QString::fromStdString(connection_));
    db.setDatabaseName(path);
    // Another program writing the archive holds it for a moment; wait that long rather than fail.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open()) {
        const std::string why = sqlError(db.lastError());
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QString::fromStdString(connection_));
        throw ArchiveError("archive '" + file + "' could not be opened: " + why);
    }
    // A write-ahead log: a frame stored costs one write to the log, which is still on disk when the call
    // returns (synchronous FULL), instead of a rollback journal's several; readers do not wait for a writer.
    QSqlQuery pragma(db);
    pragma.exec(QStringLiteral("PRAGMA journal_mode = WAL"));
    pragma.exec(QStringLiteral("PRAGMA synchronous = FULL"));
    try {
        migrate();
    } catch (...) {
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QString::fromStdString(connection_));
        throw;
    }
}

Archive::~Archive()
{
    {
        QSqlDatabase db = database();
        db.close();
    }
    QSqlDatabase::removeDatabase(QString::fromStdString(connection_));
}

QSqlDatabase Archive::database() const
{
    return QSqlDatabase::database(QString::fromStdString(connection_), false);
}

void Archive::migrate()
{
    QSqlDatabase db = database();
    QSqlQuery query(db);
    const auto fail = [&](const QSqlError& error) {
        db.rollback();
        throw ArchiveError("archive '" + file_ + "' could not be read: " + sqlError(error));
    };
    if (!db.transaction()) fail(db.lastError());
    if (!query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)")))
        fail(query.lastError());
    if (!query.exec(QStringLiteral("SELECT version FROM schema_version"))) fail(query.lastError());
    const bool fresh = !query.next();
    const int version = fresh ? 0 : query.value(0).toInt();
    if (version > schemaVersion) {
        db.rollback();
        throw ArchiveError("archive '" + file_ + "' is of schema version " + std::to_string(version) +
                           ", newer than this program's " + std::to_string(schemaVersion) + ": use a newer program");
    }
    for (const Migration& migration : migrations)
        if (migration.version > version && !query.exec(QString::fromLatin1(migration.statement)))
            fail(query.lastError());
    if (version < schemaVersion) {
        query.prepare(fresh ? QStringLiteral("INSERT INTO schema_version (version) VALUES (?)")
                            : QStringLiteral("UPDATE schema_version SET version = ?"));
        query.addBindValue(schemaVersion);
        if (!query.exec()) fail(query.lastError());
    }
    if (!db.commit()) fail(db.lastError());
}

std::size_t Archive::store(const std::vector<ArchivedFrame>& frames)
{
    QSqlDatabase db = database();
    const auto fail = [&](const QSqlError& error) {
        db.rollback();
        throw ArchiveError("archive '" + file_ + "' could not be written: " + sqlError(error));
    };
    if (!db.transaction()) fail(db.lastError());
    QSqlQuery insert(db);
    if (!insert.prepare(QStringLiteral(
            "INSERT INTO frames (station, kind, received, heard, utc, mode, ch1, ch2, ch3, ch4, ch5, ch6, ch7, ch8,"
            " ch9, ch10, ch11, ch12, unrecognised, source, tone_tenths, snr_tenths)"
            " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
            " ON CONFLICT DO NOTHING")))
        fail(insert.lastError());
    QSqlQuery hour(db);
    {
        QString columns, values, updates;
        for (const char* side : {"low", "high"})
            for (int k = 1; k <= channelsPerKind; ++k) {
                const QString name = QStringLiteral("%1%2").arg(QLatin1String(side)).arg(k);
                columns += QStringLiteral(", ") + name;
                values += QStringLiteral(", ?");
                updates += QStringLiteral(", %1 = %2(%1, excluded.%1)")
                               .arg(name, side[0] == 'l' ? QStringLiteral("MIN") : QStringLiteral("MAX"));
            }
        if (!hour.prepare(QStringLiteral("INSERT INTO hours (kind, hour, frames, first_utc, last_utc%1)"
                                         " VALUES (?, ?, 1, ?, ?%2) ON CONFLICT (kind, hour) DO UPDATE SET"
                                         " frames = frames + 1, first_utc = MIN(first_utc, excluded.first_utc),"
                                         " last_utc = MAX(last_utc, excluded.last_utc)%3")
                              .arg(columns, values, updates)))
            fail(hour.lastError());
    }
    // Each source's id, added the first time it is named.
    std::map<std::string, qlonglong> sourceIds;
    QSqlQuery addSource(db), findSource(db);
    if (!addSource.prepare(QStringLiteral("INSERT INTO sources (name) VALUES (?) ON CONFLICT DO NOTHING")))
        fail(addSource.lastError());
    if (!findSource.prepare(QStringLiteral("SELECT id FROM sources WHERE name = ?"))) fail(findSource.lastError());
    const auto sourceId = [&](const std::string& name) {
        const auto known = sourceIds.find(name);
        if (known != sourceIds.end()) return known->second;
        addSource.addBindValue(QString::fromStdString(name));
        if (!addSource.exec()) fail(addSource.lastError());
        findSource.addBindValue(QString::fromStdString(name));
        if (!findSource.exec() || !findSource.next()) fail(findSource.lastError());
        const qlonglong id = findSource.value(0).toLongLong();
        findSource.finish();
        sourceIds.emplace(name, id);
        return id;
    };
    std::size_t added = 0;
    for (const ArchivedFrame& frame : frames) {
        insert.addBindValue(QString::fromStdString(frame.station));
        insert.addBindValue(QString(QLatin1Char(frame.kind)));
        insert.addBindValue(QString::fromStdString(frame.received));
        insert.addBindValue(heardKey(frame.utc));
        insert.addBindValue(optional(frame.utc));
        insert.addBindValue(frame.mode);
        for (const double value : frame.values) insert.addBindValue(value);
        insert.addBindValue(QString::fromStdString(frame.unrecognised));
        insert.addBindValue(sourceId(frame.source));
        insert.addBindValue(tenths(frame.toneHz));
        insert.addBindValue(tenths(frame.snrDb));
        if (!insert.exec()) fail(insert.lastError());
        if (insert.numRowsAffected() <= 0) continue;  // already there
        ++added;
        if (!frame.utc) continue;
        hour.addBindValue(QString(QLatin1Char(frame.kind)));
        hour.addBindValue(static_cast<qint64>(std::floor(*frame.utc / 3600)));
        hour.addBindValue(*frame.utc);
        hour.addBindValue(*frame.utc);
        for (int side = 0; side < 2; ++side)
            for (const double value : frame.values) hour.addBindValue(value);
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
    const bool kindA = channel <= channelsPerKind;
    const int place = kindA ? channel : channel - channelsPerKind;
    return {kindA ? QStringLiteral("A") : QStringLiteral("B"), QStringLiteral("ch%1").arg(place)};
}

// The range on the key's seconds first (the clustered key), then on the exact time.
constexpr auto inRange = "kind = ? AND heard >= ? AND heard <= ? AND utc >= ? AND utc <= ?";

void bindRange(QSqlQuery& query, const QString& kind, double from, double to)
{
    query.addBindValue(kind);
    query.addBindValue(static_cast<qint64>(std::floor(std::clamp(from, -1e15, 1e15))));
    query.addBindValue(static_cast<qint64>(std::floor(std::clamp(to, -1e15, 1e15))));
    query.addBindValue(from);
    query.addBindValue(to);
}

}  // namespace

std::vector<ChannelPoint> Archive::query(int channel, double from, double to)
{
    const auto [kind, column] = channelColumn(channel);
    QSqlQuery select(database());
    select.setForwardOnly(true);
    select.prepare(
        QStringLiteral("SELECT utc, %1 FROM frames WHERE %2 ORDER BY heard, utc").arg(column, QLatin1String(inRange)));
    bindRange(select, kind, from, to);
    if (!select.exec())
        throw ArchiveError("archive '" + file_ + "' could not be read: " + sqlError(select.lastError()));
    std::vector<ChannelPoint> points;
    while (select.next()) points.push_back({select.value(0).toDouble(), select.value(1).toDouble()});
    return points;
}

std::vector<ChannelSpan> Archive::overview(int channel, double from, double to, int spans)
{
    const auto [kindName, columnName] = channelColumn(channel);
    const QString kind = kindName, column = columnName;  // named variables: clang 14 captures no structured binding
    if (spans < 1 || !(to > from)) return {};
    const double width = (to - from) / spans;
    std::vector<ChannelSpan> out(static_cast<std::size_t>(spans), ChannelSpan{0, 0, 0, 0, 0});
    const auto add = [&](double first, double last, double low, double high, std::size_t frames) {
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
        throw ArchiveError("archive '" + file_ + "' could not be read: " + sqlError(query.lastError()));
    };
    // The frames of a stretch, each span's lowest and highest read inside the database.
    const auto readFrames = [&](double begin, double end) {
        if (end < begin) return;
        QSqlQuery select(database());
        select.setForwardOnly(true);
        select.prepare(QStringLiteral("SELECT CAST((utc - ?) / ? AS INTEGER) AS span, MIN(utc), MAX(utc), MIN(%1),"
                                      " MAX(%1), COUNT(*) FROM frames WHERE %2 GROUP BY span")
                           .arg(column, QLatin1String(inRange)));
        select.addBindValue(from);
        select.addBindValue(width);
        bindRange(select, kind, begin, end);
        if (!select.exec()) fail(select);
        while (select.next())
            add(select.value(1).toDouble(), select.value(2).toDouble(), select.value(3).toDouble(),
                select.value(4).toDouble(), static_cast<std::size_t>(select.value(5).toLongLong()));
    };
    // A span of two hours or more is drawn from the hours wholly inside the range, and the frames of the part
    // hours at its two ends; a shorter one from the frames themselves.
    const double firstHour = std::ceil(from / 3600), endHour = std::floor(to / 3600);
    if (width < 7200 || endHour - firstHour < 1) {
        readFrames(from, to);
    } else {
        readFrames(from, std::nextafter(firstHour * 3600, -1e300));
        readFrames(endHour * 3600, to);
        QSqlQuery select(database());
        select.setForwardOnly(true);
        select.prepare(QStringLiteral("SELECT first_utc, last_utc, low%1, high%1, frames FROM hours"
                                      " WHERE kind = ? AND hour >= ? AND hour < ?")
                           .arg(column.mid(2)));
        select.addBindValue(kind);
        select.addBindValue(static_cast<qint64>(firstHour));
        select.addBindValue(static_cast<qint64>(endHour));
        if (!select.exec()) fail(select);
        while (select.next())
            add(select.value(0).toDouble(), select.value(1).toDouble(), select.value(2).toDouble(),
                select.value(3).toDouble(), static_cast<std::size_t>(select.value(4).toLongLong()));
    }
    std::erase_if(out, [](const ChannelSpan& span) { return span.frames == 0; });
    return out;
}

std::size_t Archive::size()
{
    QSqlQuery count(database());
    if (!count.exec(QStringLiteral("SELECT COUNT(*) FROM frames")) || !count.next())
        throw ArchiveError("archive '" + file_ + "' could not be read: " + sqlError(count.lastError()));
    return static_cast<std::size_t>(count.value(0).toLongLong());
}

}  // namespace qualt1
