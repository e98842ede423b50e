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
#include <utility>

#include "beacon_format.h"
#include "pair_value.h"
#include "utc_time.h"

namespace qualt1 {

namespace {

// The statements that bring an archive of version n - 1 to version n; the schema of version 1 first.
const char* const migrations[] = {
    // Clustered by kind and second, so that a channel over a time range is read from neighbouring pages, and
    // without a second index: the key is also what makes a frame the same frame (its station, its characters and
    // the second its transmission began; -1 for pasted text, which has no time).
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
    " source TEXT NOT NULL,"
    " tone REAL,"
    " snr REAL,"
    " PRIMARY KEY (kind, heard, station, received)) WITHOUT ROWID",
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
    for (int next = version + 1; next <= schemaVersion; ++next)
        if (!query.exec(QString::fromLatin1(migrations[next - 1]))) fail(query.lastError());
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
            " ch9, ch10, ch11, ch12, unrecognised, source, tone, snr)"
            " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
            " ON CONFLICT DO NOTHING")))
        fail(insert.lastError());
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
        insert.addBindValue(QString::fromStdString(frame.source));
        insert.addBindValue(optional(frame.toneHz));
        insert.addBindValue(optional(frame.snrDb));
        if (!insert.exec()) fail(insert.lastError());
        added += insert.numRowsAffected() > 0 ? 1 : 0;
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
    const auto [kind, column] = channelColumn(channel);
    if (spans < 1 || !(to > from)) return {};
    QSqlQuery select(database());
    select.setForwardOnly(true);
    // Each span's lowest and highest value and its frames, the whole range read once inside the database.
    select.prepare(QStringLiteral("SELECT CAST((utc - ?) / ? AS INTEGER) AS span, MIN(utc), MAX(utc), MIN(%1), MAX(%1),"
                                  " COUNT(*) FROM frames WHERE %2 GROUP BY span ORDER BY span")
                       .arg(column, QLatin1String(inRange)));
    select.addBindValue(from);
    select.addBindValue((to - from) / spans);
    bindRange(select, kind, from, to);
    if (!select.exec())
        throw ArchiveError("archive '" + file_ + "' could not be read: " + sqlError(select.lastError()));
    std::vector<ChannelSpan> out;
    while (select.next())
        out.push_back({select.value(1).toDouble(), select.value(2).toDouble(), select.value(3).toDouble(),
                       select.value(4).toDouble(), static_cast<std::size_t>(select.value(5).toLongLong())});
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
