#pragma once

// The archive's inside, shared by its parts: the two SQL dialects, and the conversions between the database's
// values and a frame's.

#include <QLatin1StringView>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QVariant>

#include <array>
#include <optional>
#include <string>

#include "channel_table.h"
#include "pair_value.h"

namespace qualt1 {

// The few words in which PostgreSQL's SQL differs from SQLite's. Every statement is written once; the words in
// braces in it are these.
struct SqlDialect {
    QLatin1StringView driver;          // Qt SQL's driver
    const char* real;                  // {real}: a floating-point number of 64 bits
    const char* whole;                 // {whole}: a whole number of 64 bits (seconds, hours, counts, tenths, ids)
    const char* pair;                  // {pair}: a pair index, 0-63
    const char* id;                    // {id}: a key the database numbers
    const char* clustered;             // {clustered}: ends a table kept in the order of its key
    const char* least;                 // {least}: the smaller of two values
    const char* greatest;              // {greatest}: the larger of two values
    const char* wholePart;             // the whole part of %1, a quotient that is not negative
    const char* beginSchema;           // starts the transaction that checks the schema, and makes or upgrades it
    const char* schemaLock;            // then held while the schema is checked and made; none where not needed
    const char* beginWrite;            // starts a transaction that stores frames
    std::array<const char*, 2> setup;  // run on a new connection; none where null
};

namespace sql {

extern const SqlDialect sqlite;
extern const SqlDialect postgresql;

// The socket of a PostgreSQL connection, from libpq's handle behind Qt's driver; -1 where there is none.
int socketOf(const QSqlDatabase& db);
// A statement of ours in the dialect.
QString inDialect(const SqlDialect& dialect, QString text);
// The database's words for what went wrong, on one line (libpq's messages run over several).
std::string sqlError(const QSqlError& error);

// Rolls the transaction back where the connection is still open: one a server's restart closed has nothing to roll
// back (and Qt's driver would print its own warning on standard error).
void rollBack(QSqlDatabase& db);
// A PostgreSQL serialization failure or deadlock: the transaction was given up for another's sake, and the same
// work done again succeeds.
bool contention(const QSqlError& error);
// Thrown inside a write that met contention, after its rollback.
struct Contention {
    QSqlError error;
};
// A number, or NULL when there is none.
QVariant optional(const std::optional<double>& value);
// A value in tenths, as a whole number; NULL when there is none.
QVariant tenths(const std::optional<double>& value);
// The key of a transmission's time: its second, so that two readings of one transmission agree; -1 for none.
qint64 heardKey(const std::optional<double>& utc);
// A text of the archive's (a station, a source, the characters received) as the database keeps it: UTF-8, each
// byte that is not part of well-formed UTF-8 written as \xHH.
QString storedText(const std::string& text);
// The key of a station's lock on a PostgreSQL server, the same in every program.
qint64 stationLockKey(const std::string& station);

}  // namespace sql
}  // namespace qualt1
