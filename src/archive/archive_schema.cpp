#include "archive.h"

#include <libpq-fe.h>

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

// The statements of the current schema, which a new archive is made with, in either database: the words in
// braces are the dialect's (see SqlDialect).
const char* const schema[] = {
    // Where frames came from (a file, a live source), each name once: a year of frames from one receiver names it
    // half a million times.
    "CREATE TABLE sources (id {id}, name TEXT NOT NULL UNIQUE)",
    // Clustered by kind and second, so that a channel over a time range is read from neighbouring pages, and
    // without a second index: the key is also what makes a frame the same frame (its station, its characters and
    // the second its transmission began; -1 for pasted text, which has no time). Each channel is kept as the index
    // (0-63) of the cut-number pair its value comes from, exact and a byte on disk instead of a REAL's eight; an
    // unrecognised field, which reads 0 V, is kept as pair 0, which reads the same.
    "CREATE TABLE frames ("
    " kind TEXT NOT NULL,"
    " heard {whole} NOT NULL,"
    " station TEXT NOT NULL,"
    " received TEXT NOT NULL,"
    " utc {real},"
    " mode {real} NOT NULL,"
    " ch1 {pair} NOT NULL, ch2 {pair} NOT NULL, ch3 {pair} NOT NULL, ch4 {pair} NOT NULL,"
    " ch5 {pair} NOT NULL, ch6 {pair} NOT NULL, ch7 {pair} NOT NULL, ch8 {pair} NOT NULL,"
    " ch9 {pair} NOT NULL, ch10 {pair} NOT NULL, ch11 {pair} NOT NULL, ch12 {pair} NOT NULL,"
    " unrecognised TEXT NOT NULL,"
    " source {whole} NOT NULL REFERENCES sources (id),"
    " tone_tenths {whole},"  // the tone in tenths of a hertz and the SNR in tenths of a decibel
    " snr_tenths {whole},"
    " PRIMARY KEY (kind, heard, station, received)){clustered}",
    // Each hour's frames of each kind, and each channel's lowest and highest pair in them (every conversion rises
    // with the reading), kept as frames are stored: a chart of months or a year reads these instead of every frame.
    "CREATE TABLE hours ("
    " kind TEXT NOT NULL,"
    " hour {whole} NOT NULL,"  // the hour since 1970
    " frames {whole} NOT NULL,"
    " first_utc {real} NOT NULL,"
    " last_utc {real} NOT NULL,"
    " low1 {pair}, low2 {pair}, low3 {pair}, low4 {pair}, low5 {pair}, low6 {pair},"
    " low7 {pair}, low8 {pair}, low9 {pair}, low10 {pair}, low11 {pair}, low12 {pair},"
    " high1 {pair}, high2 {pair}, high3 {pair}, high4 {pair}, high5 {pair}, high6 {pair},"
    " high7 {pair}, high8 {pair}, high9 {pair}, high10 {pair}, high11 {pair}, high12 {pair},"
    " PRIMARY KEY (kind, hour)){clustered}",
};

}  // namespace

using namespace sql;

Archive::Archive(const std::string& location, const std::function<void(int socket)>& connected, bool mustExist)
{
    checkArchiveLocation(location);
    const std::optional<PostgresLocation> server = postgresLocation(location);
    dialect_ = server ? &postgresql : &sqlite;
    name_ = server ? server->name : location;
    if (!QSqlDatabase::isDriverAvailable(dialect_->driver))
        throw ArchiveError("archive '" + name_ + "': Qt SQL's " +
                           (server ? "PostgreSQL driver (QPSQL, package libqt6sql6-psql)"
                                   : "SQLite driver (QSQLITE, package libqt6sql6-sqlite)") +
                           " is not installed");
    static std::atomic<int> opened = 0;
    connection_ = "qualt1-archive-" + std::to_string(++opened);
    QSqlDatabase db;
    if (server) {
        db = QSqlDatabase::addDatabase(dialect_->driver, QString::fromStdString(connection_));
        db.setHostName(QString::fromStdString(server->host));
        db.setPort(server->port);
        db.setUserName(QString::fromStdString(server->user));
        db.setDatabaseName(QString::fromStdString(server->database));
        db.setConnectOptions(QString::fromStdString(server->options));
    } else {
        const QString path = QString::fromStdString(location);
        const QFileInfo info(path);
        if (mustExist && !info.exists()) throw ArchiveError("archive '" + name_ + "': there is no such file");
        if (!info.absoluteDir().exists() && !QDir().mkpath(info.absolutePath()))
            throw ArchiveError("archive '" + name_ + "': its folder could not be made");
        if (info.exists() && !info.isFile()) throw ArchiveError("archive '" + name_ + "': it is not a regular file");
        // An empty file (made by hand, or a copy that failed) would be made an archive by reading it.
        if (mustExist && info.size() == 0)
            throw ArchiveError("archive '" + name_ + "': the file is empty, so it holds no archive");
        db = QSqlDatabase::addDatabase(dialect_->driver, QString::fromStdString(connection_));
        db.setDatabaseName(path);
        // Another program writing the archive holds it for a moment; wait that long rather than fail.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    }
    if (!db.open()) {
        std::string why = sqlError(db.lastError());
        if (server && why.find("password") != std::string::npos)
            why += " (the password goes in ~/.pgpass or the PGPASSWORD environment variable)";
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QString::fromStdString(connection_));
        throw ArchiveError("archive '" + name_ + "' could not be opened: " + why);
    }
    if (connected) connected(server ? socketOf(db) : -1);
    const auto setUp = [&] {
        QSqlQuery setup(db);
        for (const char* statement : dialect_->setup)
            if (statement) setup.exec(QLatin1String(statement));
    };
    try {
        // A file that already holds tables is looked at before anything is written to it (the journal mode is
        // kept in the file): another program's database is left as it was, and so is an archive this program
        // cannot use (a newer schema, a damaged one).
        bool existing = false;
        if (!server) {
            QSqlQuery tables(db);
            if (!tables.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'")))
                throw ArchiveError("archive '" + name_ + "' could not be read: " + sqlError(tables.lastError()));
            bool versioned = false;
            while (tables.next()) {
                const QString table = tables.value(0).toString();
                if (table == QLatin1String("schema_version")) versioned = true;
                if (!table.startsWith(QLatin1String("sqlite_"))) existing = true;
            }
            if (existing && !versioned)
                throw ArchiveError("archive '" + name_ +
                                   "' is a database of another program (it holds tables, but not this program's "
                                   "schema version): it is left as it is; name another file");
        }
        if (!existing) setUp();
        migrate();
        if (existing) setUp();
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
        rollBack(db);
        throw ArchiveError("archive '" + name_ + "' could not be read: " + sqlError(error));
    };
    if (!query.exec(QLatin1String(dialect_->beginSchema)) ||
        (dialect_->schemaLock && !query.exec(QLatin1String(dialect_->schemaLock))))
        fail(query.lastError());
    // On a server a table is made only where it is missing: a user who may read and write the tables but not make
    // any (no CREATE on the schema, PostgreSQL 15's default for all but its owner) opens an archive that is up to
    // date. The schema's lock, taken above, keeps another program from making them meanwhile. A file's first
    // statement must write, to take the file before it reads (see the dialect's beginSchema), so it makes them.
    QStringList present;
    if (dialect_->schemaLock != nullptr) {
        // The tables of the schema a CREATE would make them in (the first of the search path), not of any other.
        if (!query.exec(QStringLiteral("SELECT table_name FROM information_schema.tables"
                                       " WHERE table_schema = current_schema()")))
            fail(query.lastError());
        while (query.next()) present << query.value(0).toString();
        query.finish();
    }
    const auto make = [&](const char* table, const char* columns) {
        if (!present.contains(QLatin1String(table)) &&
            !query.exec(
                QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)").arg(QLatin1String(table), QLatin1String(columns))))
            fail(query.lastError());
    };
    make("schema_version", "version INTEGER NOT NULL");
    if (!query.exec(QStringLiteral("SELECT version FROM schema_version"))) fail(query.lastError());
    std::vector<QString> versions;
    while (query.next()) versions.push_back(query.value(0).toString());
    query.finish();
    const bool fresh = versions.empty();
    const auto damaged = [&](const std::string& why) {
        rollBack(db);
        throw ArchiveError("archive '" + name_ + "' is damaged or not this program's: " + why);
    };
    if (versions.size() > 1)
        damaged("it holds " + std::to_string(versions.size()) + " schema versions where there is one");
    int version = 0;
    if (!fresh) {
        bool number = false;
        version = versions[0].toInt(&number);
        if (!number) damaged("its schema version '" + versions[0].toStdString() + "' is not a number");
        if (version < 1) damaged("its schema version " + std::to_string(version) + " is no version there ever was");
    }
    if (version > schemaVersion) {
        rollBack(db);
        throw ArchiveError("archive '" + name_ + "' is of schema version " + std::to_string(version) +
                           ", newer than this program's " + std::to_string(schemaVersion) + ": use a newer program");
    }
    if (fresh) {
        for (const char* statement : schema)
            if (!query.exec(inDialect(*dialect_, QLatin1String(statement)))) fail(query.lastError());
    } else {
        // A table dropped by hand: the frames are what matters; the hours are worked out from them again.
        const QStringList tables = db.tables();
        for (const char* table : {"sources", "frames"})
            if (!tables.contains(QLatin1String(table))) damaged(std::string("its table '") + table + "' is missing");
        if (!tables.contains(QStringLiteral("hours"))) {
            for (const char* statement : schema)
                if (std::string_view(statement).find("TABLE hours") != std::string_view::npos &&
                    !query.exec(inDialect(*dialect_, QLatin1String(statement))))
                    fail(query.lastError());
            if (version != 1) rebuildHours();
        }
        if (version == 1) upgradeFromVersion1();
    }
    if (version < schemaVersion) {
        query.prepare(fresh ? QStringLiteral("INSERT INTO schema_version (version) VALUES (?)")
                            : QStringLiteral("UPDATE schema_version SET version = ?"));
        query.addBindValue(schemaVersion);
        if (!query.exec()) fail(query.lastError());
    }
    // A mending done once, which a table of its own records (a row with `value` in its one column): programs that
    // do not know the table leave it alone, so the schema's version stays.
    const auto once = [&](const char* table, const char* column, int value, const auto& mend) {
        make(table, (std::string(column) + " INTEGER NOT NULL").c_str());
        if (!query.exec(QStringLiteral("SELECT %1 FROM %2").arg(QLatin1String(column), QLatin1String(table))))
            fail(query.lastError());
        const bool done = query.next();
        query.finish();
        if (done) return;
        mend();
        if (!query.exec(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                            .arg(QLatin1String(table), QLatin1String(column))
                            .arg(value)))
            fail(query.lastError());
    };
    // Frames were the same frame only when their times fell in the same second: one transmission decoded twice
    // (from a WAV and an OGG of it, 12 ms apart) could be stored twice. Those stored so are merged once.
    once("duplicates_merged", "within_seconds", static_cast<int>(sameFrameSeconds), [this] { mergeDuplicates(); });
    // Fields and modes that were not read were kept as received ("XZ"), where a CSV row gives "??": the same
    // frame imported from this program's CSV was stored again. They are written "??" once.
    once("unread_marked", "done", 1, [this] { markUnread(); });
    // Stations are named as call signs are compared (stationName: capitals, composed): those an earlier version
    // stored as given ("dl1abc") are named so once.
    once("stations_named", "done", 1, [this] { nameStations(); });
    if (!db.commit()) fail(db.lastError());
}

void Archive::mergeDuplicates()
{
    // Of the frames a station heard with the same characters within sameFrameSeconds of one another, the first is
    // kept. The hours are worked out again from the frames left.
    QSqlDatabase db = database();
    QSqlQuery query(db);
    const auto fail = [&](const QSqlError& error) {
        throw ArchiveError("archive '" + name_ + "' could not be brought up to date: " + sqlError(error));
    };
    if (!query.exec(QStringLiteral("DELETE FROM frames WHERE utc IS NOT NULL AND EXISTS (SELECT 1 FROM frames AS first"
                                   " WHERE first.kind = frames.kind AND first.station = frames.station"
                                   " AND first.received = frames.received AND first.heard >= frames.heard - %1"
                                   " AND first.heard <= frames.heard AND first.utc IS NOT NULL"
                                   " AND first.utc < frames.utc AND first.utc >= frames.utc - %1)")
                        .arg(static_cast<int>(sameFrameSeconds))))
        fail(query.lastError());
    if (query.numRowsAffected() > 0) rebuildHours();
}

void Archive::markUnread()
{
    QSqlDatabase db = database();
    QSqlQuery query(db);
    const auto fail = [&](const QSqlError& error) {
        throw ArchiveError("archive '" + name_ + "' could not be brought up to date: " + sqlError(error));
    };
    struct Row {
        QString kind, station, received, unrecognised;
        qlonglong heard;
    };
    std::vector<Row> rows;
    if (!query.exec(QStringLiteral("SELECT kind, heard, station, received, unrecognised FROM frames"
                                   " WHERE unrecognised <> ''")))
        fail(query.lastError());
    while (query.next())
        rows.push_back({query.value(0).toString(), query.value(2).toString(), query.value(3).toString(),
                        query.value(4).toString(), query.value(1).toLongLong()});
    query.finish();
    bool removed = false;
    for (const Row& row : rows) {
        if (row.received.size() != 1 + 2 + 2 * channelsPerKind) continue;
        // The unrecognised column: "mode", then channel numbers (1-24), separated by blanks.
        QString marked = row.received;
        const int first = row.kind == QLatin1String("A") ? 1 : channelsPerKind + 1;
        for (const QString& word : row.unrecognised.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            bool number = false;
            const int channel = word.toInt(&number);
            if (word == QLatin1String("mode")) {
                marked.replace(1, 2, QStringLiteral("??"));
            } else if (number && channel >= first && channel < first + channelsPerKind) {
                marked.replace(3 + 2 * (channel - first), 2, QStringLiteral("??"));
            }
        }
        if (marked == row.received) continue;
        // Where the frame is there already with "??", this row is the same frame a second time.
        QSqlQuery change(db);
        change.prepare(
            QStringLiteral("SELECT 1 FROM frames WHERE kind = ? AND heard = ? AND station = ? AND received = ?"));
        for (const QVariant& value : {QVariant(row.kind), QVariant(row.heard), QVariant(row.station), QVariant(marked)})
            change.addBindValue(value);
        if (!change.exec()) fail(change.lastError());
        const bool there = change.next();
        change.finish();
        change.prepare(
            there
                ? QStringLiteral("DELETE FROM frames WHERE kind = ? AND heard = ? AND station = ? AND received = ?")
                : QStringLiteral(
                      "UPDATE frames SET received = ? WHERE kind = ? AND heard = ? AND station = ? AND received = ?"));
        if (!there) change.addBindValue(marked);
        for (const QVariant& value :
             {QVariant(row.kind), QVariant(row.heard), QVariant(row.station), QVariant(row.received)})
            change.addBindValue(value);
        if (!change.exec()) fail(change.lastError());
        removed = removed || there;
    }
    if (removed) rebuildHours();
}

void Archive::nameStations()
{
    QSqlDatabase db = database();
    QSqlQuery query(db);
    const auto fail = [&](const QSqlError& error) {
        throw ArchiveError("archive '" + name_ + "' could not be brought up to date: " + sqlError(error));
    };
    if (!query.exec(QStringLiteral("SELECT DISTINCT station FROM frames"))) fail(query.lastError());
    std::vector<QString> stations;
    while (query.next()) stations.push_back(query.value(0).toString());
    query.finish();
    bool removed = false;
    for (const QString& stored : stations) {
        // A name kept with \xHH for bytes that are not UTF-8 stays as it is.
        if (stored.contains(QLatin1Char('\\'))) continue;
        const QString named = QString::fromStdString(stationName(stored.toStdString()));
        if (named == stored) continue;
        // A frame the station's other spelling holds already is the same frame a second time.
        QSqlQuery change(db);
        change.prepare(
            QStringLiteral("DELETE FROM frames WHERE station = ? AND EXISTS (SELECT 1 FROM frames AS other"
                           " WHERE other.kind = frames.kind AND other.heard = frames.heard"
                           " AND other.station = ? AND other.received = frames.received)"));
        change.addBindValue(stored);
        change.addBindValue(named);
        if (!change.exec()) fail(change.lastError());
        removed = removed || change.numRowsAffected() > 0;
        change.prepare(QStringLiteral("UPDATE frames SET station = ? WHERE station = ?"));
        change.addBindValue(named);
        change.addBindValue(stored);
        if (!change.exec()) fail(change.lastError());
    }
    if (removed) rebuildHours();
}

void Archive::rebuildHours()
{
    QSqlDatabase db = database();
    QSqlQuery query(db);
    const auto fail = [&](const QSqlError& error) {
        throw ArchiveError("archive '" + name_ + "' could not be brought up to date: " + sqlError(error));
    };
    QString lows, highs;
    for (int k = 1; k <= channelsPerKind; ++k) {
        lows += QStringLiteral(", MIN(ch%1)").arg(k);
        highs += QStringLiteral(", MAX(ch%1)").arg(k);
    }
    if (!query.exec(QStringLiteral("DELETE FROM hours")) ||
        !query.exec(QStringLiteral("INSERT INTO hours SELECT kind, heard / 3600, COUNT(*), MIN(utc), MAX(utc)%1%2"
                                   " FROM frames WHERE heard >= 0 GROUP BY kind, heard / 3600")
                        .arg(lows, highs)))
        fail(query.lastError());
}

void Archive::upgradeFromVersion1()
{
    // Version 1 kept each channel's value as a REAL; each becomes the index of the pair it comes from, and the
    // hours are worked out again from the frames.
    QSqlDatabase db = database();
    QSqlQuery query(db);
    const auto fail = [&](const QSqlError& error) {
        throw ArchiveError("archive '" + name_ + "' could not be brought up to date: " + sqlError(error));
    };
    if (!query.exec(QStringLiteral("ALTER TABLE frames RENAME TO frames_version1")) ||
        !query.exec(QStringLiteral("DROP TABLE hours")))
        fail(query.lastError());
    for (const char* statement : schema)
        if (std::string_view(statement).find("TABLE sources") == std::string_view::npos &&
            !query.exec(inDialect(*dialect_, QLatin1String(statement))))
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
                throw ArchiveError("archive '" + name_ + "' could not be brought up to date: it holds " +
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

}  // namespace qualt1
