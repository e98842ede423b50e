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

// The statements of the current schema, which a new archive is made with.
const char* const schema[] = {
    // Where frames came from (a file, a live source), each name once: a year of frames from one receiver names it
    // half a million times.
    "CREATE TABLE sources (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE)",
    // Clustered by kind and second, so that a channel over a time range is read from neighbouring pages, and
    // without a second index: the key is also what makes a frame the same frame (its station, its characters and
    // the second its transmission began; -1 for pasted text, which has no time). Each channel is kept as the index
    // (0-63) of the cut-number pair its value comes from, exact and a byte on disk instead of a REAL's eight; an
    // unrecognised field, which reads 0 V, is kept as pair 0, which reads the same.
    "CREATE TABLE frames ("
    " kind TEXT NOT NULL,"
    " heard INTEGER NOT NULL,"
    " station TEXT NOT NULL,"
    " received TEXT NOT NULL,"
    " utc REAL,"
    " mode REAL NOT NULL,"
    " ch1 INTEGER NOT NULL, ch2 INTEGER NOT NULL, ch3 INTEGER NOT NULL, ch4 INTEGER NOT NULL,"
    " ch5 INTEGER NOT NULL, ch6 INTEGER NOT NULL, ch7 INTEGER NOT NULL, ch8 INTEGER NOT NULL,"
    " ch9 INTEGER NOT NULL, ch10 INTEGER NOT NULL, ch11 INTEGER NOT NULL, ch12 INTEGER NOT NULL,"
    " unrecognised TEXT NOT NULL,"
    " source INTEGER NOT NULL REFERENCES sources (id),"
    " tone_tenths INTEGER,"  // the tone in tenths of a hertz and the SNR in tenths of a decibel
    " snr_tenths INTEGER,"
    " PRIMARY KEY (kind, heard, station, received)) WITHOUT ROWID",
    // Each hour's frames of each kind, and each channel's lowest and highest pair in them (every conversion rises
    // with the reading), kept as frames are stored: a chart of months or a year reads these instead of every frame.
    "CREATE TABLE hours ("
    " kind TEXT NOT NULL,"
    " hour INTEGER NOT NULL,"  // the hour since 1970
    " frames INTEGER NOT NULL,"
    " first_utc REAL NOT NULL,"
    " last_utc REAL NOT NULL,"
    " low1 INTEGER, low2 INTEGER, low3 INTEGER, low4 INTEGER, low5 INTEGER, low6 INTEGER,"
    " low7 INTEGER, low8 INTEGER, low9 INTEGER, low10 INTEGER, low11 INTEGER, low12 INTEGER,"
    " high1 INTEGER, high2 INTEGER, high3 INTEGER, high4 INTEGER, high5 INTEGER, high6 INTEGER,"
    " high7 INTEGER, high8 INTEGER, high9 INTEGER, high10 INTEGER, high11 INTEGER, high12 INTEGER,"
    " PRIMARY KEY (kind, hour)) WITHOUT ROWID",
};

// Each conversion's 64 values, in the order of the pair indices: rising, as every conversion rises with the reading.
const std::array<double, pairCount>& fieldValues(Conversion conversion)
{
    static const auto tables = [] {
        std::array<std::array<double, pairCount>, 8> out{};
        for (std::size_t c = 0; c < out.size(); ++c)
            for (int p = 0; p < pairCount; ++p)
                out[c][static_cast<std::size_t>(p)] = convert(static_cast<Conversion>(c), pairValue(p));
        return out;
    }();
    return tables[static_cast<std::size_t>(conversion)];
}

// The pair index whose value under the conversion is exactly `value`; -1 when no field gives it.
int pairOf(Conversion conversion, double value)
{
    const auto& values = fieldValues(conversion);
    const auto at = std::lower_bound(values.begin(), values.end(), value);
    return at != values.end() && *at == value ? static_cast<int>(at - values.begin()) : -1;
}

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
    query.finish();
    if (version > schemaVersion) {
        db.rollback();
        throw ArchiveError("archive '" + file_ + "' is of schema version " + std::to_string(version) +
                           ", newer than this program's " + std::to_string(schemaVersion) + ": use a newer program");
    }
    if (fresh) {
        for (const char* statement : schema)
            if (!query.exec(QString::fromLatin1(statement))) fail(query.lastError());
    } else if (version == 1) {
        upgradeFromVersion1();
    }
    if (version < schemaVersion) {
        query.prepare(fresh ? QStringLiteral("INSERT INTO schema_version (version) VALUES (?)")
                            : QStringLiteral("UPDATE schema_version SET version = ?"));
        query.addBindValue(schemaVersion);
        if (!query.exec()) fail(query.lastError());
    }
    if (!db.commit()) fail(db.lastError());
}

void Archive::upgradeFromVersion1()
{
    // Version 1 kept each channel's value as a REAL; each becomes the index of the pair it comes from, and the
    // hours are worked out again from the frames.
    QSqlDatabase db = database();
    QSqlQuery query(db);
    const auto fail = [&](const QSqlError& error) {
        throw ArchiveError("archive '" + file_ + "' could not be brought up to date: " + sqlError(error));
    };
    if (!query.exec(QStringLiteral("ALTER TABLE frames RENAME TO frames_version1")) ||
        !query.exec(QStringLiteral("DROP TABLE hours")))
        fail(query.lastError());
    for (const char* statement : schema)
        if (std::string_view(statement).find("TABLE sources") == std::string_view::npos &&
            !query.exec(QString::fromLatin1(statement)))
            fail(query.lastError());
    const QString columns = QStringLiteral(
        "station, kind, received, heard, utc, mode, ch1, ch2, ch3, ch4, ch5, ch6, ch7, ch8, ch9, ch10, ch11, ch12,"
        " unrecognised, source, tone_tenths, snr_tenths");
    QSqlQuery select(db), insert(db);
    select.setForwardOnly(true);
    if (!select.exec(QStringLiteral("SELECT %1 FROM frames_version1").arg(columns))) fail(select.lastError());
    if (!insert.prepare(QStringLiteral("INSERT INTO frames (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?,"
                                       " ?, ?, ?, ?, ?, ?, ?, ?)")
                            .arg(columns)))
        fail(insert.lastError());
    while (select.next()) {
        const FrameKind kind = select.value(1).toString() == QLatin1String("B") ? FrameKind::B : FrameKind::A;
        for (int column = 0; column < 22; ++column) {
            if (column < 6 || column >= 6 + channelsPerKind) {
                insert.addBindValue(select.value(column));
                continue;
            }
            const int place = column - 5;
            const double value = select.value(column).toDouble();
            const int pair = pairOf(channelOf(kind, place).conversion, value);
            if (pair < 0)
                throw ArchiveError("archive '" + file_ + "' could not be brought up to date: it holds " +
                                   std::to_string(value) + " for a field, which no field gives");
            insert.addBindValue(pair);
        }
        if (!insert.exec()) fail(insert.lastError());
    }
    select.finish();
    QString lows, highs;
    for (int k = 1; k <= channelsPerKind; ++k) {
        lows += QStringLiteral(", MIN(ch%1)").arg(k);
        highs += QStringLiteral(", MAX(ch%1)").arg(k);
    }
    // heard is the whole second, and no frame is heard before 1970: its hour is heard / 3600.
    if (!query.exec(QStringLiteral("INSERT INTO hours SELECT kind, heard / 3600, COUNT(*), MIN(utc), MAX(utc)%1%2"
                                   " FROM frames WHERE heard >= 0 GROUP BY kind, heard / 3600")
                        .arg(lows, highs)) ||
        !query.exec(QStringLiteral("DROP TABLE frames_version1")))
        fail(query.lastError());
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
        if (frame.kind != 'A' && frame.kind != 'B') {
            db.rollback();
            throw ArchiveError("archive '" + file_ + "': a frame of kind '" + std::string(1, frame.kind) +
                               "', which the beacon does not send");
        }
        const FrameKind kind = frame.kind == 'A' ? FrameKind::A : FrameKind::B;
        std::array<int, channelsPerKind> pairs{};
        for (int place = 1; place <= channelsPerKind; ++place) {
            const Channel& channel = channelOf(kind, place);
            const double value = frame.values[static_cast<std::size_t>(place - 1)];
            pairs[static_cast<std::size_t>(place - 1)] = pairOf(channel.conversion, value);
            if (pairs[static_cast<std::size_t>(place - 1)] < 0) {
                db.rollback();
                throw ArchiveError("archive '" + file_ + "': channel " + std::to_string(channel.number) +
                                   " of a frame is " + std::to_string(value) + ", which no field gives");
            }
        }
        insert.addBindValue(QString::fromStdString(frame.station));
        insert.addBindValue(QString(QLatin1Char(frame.kind)));
        insert.addBindValue(QString::fromStdString(frame.received));
        insert.addBindValue(heardKey(frame.utc));
        insert.addBindValue(optional(frame.utc));
        insert.addBindValue(frame.mode);
        for (const int pair : pairs) insert.addBindValue(pair);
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
            for (const int pair : pairs) hour.addBindValue(pair);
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

// The value of a stored pair index; an index outside 0-63 (a file written by something else) reads as pair 0.
double valueOfPair(const std::array<double, pairCount>& values, const QVariant& stored)
{
    const qlonglong pair = stored.toLongLong();
    return values[pair >= 0 && pair < pairCount ? static_cast<std::size_t>(pair) : 0];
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
    const auto& values = fieldValues(qualt1::channel(channel).conversion);
    while (select.next()) points.push_back({select.value(0).toDouble(), valueOfPair(values, select.value(1))});
    return points;
}

std::vector<ChannelSpan> Archive::overview(int channel, double from, double to, int spans)
{
    const auto [kindName, columnName] = channelColumn(channel);
    const QString kind = kindName, column = columnName;  // named variables: clang 14 captures no structured binding
    if (spans < 1 || !(to > from)) return {};
    const auto& values = fieldValues(qualt1::channel(channel).conversion);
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
            add(select.value(1).toDouble(), select.value(2).toDouble(), valueOfPair(values, select.value(3)),
                valueOfPair(values, select.value(4)), static_cast<std::size_t>(select.value(5).toLongLong()));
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
            add(select.value(0).toDouble(), select.value(1).toDouble(), valueOfPair(values, select.value(2)),
                valueOfPair(values, select.value(3)), static_cast<std::size_t>(select.value(4).toLongLong()));
    }
    std::erase_if(out, [](const ChannelSpan& span) { return span.frames == 0; });
    return out;
}

std::vector<ArchivedFrame> Archive::frames(double from, double to)
{
    QSqlQuery select(database());
    select.setForwardOnly(true);
    select.prepare(QStringLiteral(
        "SELECT kind, mode, ch1, ch2, ch3, ch4, ch5, ch6, ch7, ch8, ch9, ch10, ch11, ch12, unrecognised, received, utc,"
        " sources.name, station, tone_tenths, snr_tenths FROM frames JOIN sources ON sources.id = frames.source"
        " WHERE heard >= ? AND heard <= ? AND utc >= ? AND utc <= ? ORDER BY heard, utc, kind"));
    select.addBindValue(static_cast<qint64>(std::floor(std::clamp(from, -1e15, 1e15))));
    select.addBindValue(static_cast<qint64>(std::floor(std::clamp(to, -1e15, 1e15))));
    select.addBindValue(from);
    select.addBindValue(to);
    if (!select.exec())
        throw ArchiveError("archive '" + file_ + "' could not be read: " + sqlError(select.lastError()));
    std::vector<ArchivedFrame> out;
    while (select.next()) {
        ArchivedFrame& frame = out.emplace_back();
        frame.kind = select.value(0).toString() == QLatin1String("B") ? 'B' : 'A';
        frame.mode = select.value(1).toDouble();
        const FrameKind kind = frame.kind == 'A' ? FrameKind::A : FrameKind::B;
        for (int place = 1; place <= channelsPerKind; ++place)
            frame.values[static_cast<std::size_t>(place - 1)] =
                valueOfPair(fieldValues(channelOf(kind, place).conversion), select.value(1 + place));
        frame.unrecognised = select.value(14).toString().toStdString();
        frame.received = select.value(15).toString().toStdString();
        frame.utc = select.value(16).toDouble();
        frame.source = select.value(17).toString().toStdString();
        frame.station = select.value(18).toString().toStdString();
        if (!select.value(19).isNull()) frame.toneHz = select.value(19).toLongLong() / 10.0;
        if (!select.value(20).isNull()) frame.snrDb = select.value(20).toLongLong() / 10.0;
    }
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
