#pragma once

// The archives a test runs against: an SQLite file always, and PostgreSQL when tests/e2e/postgresql_archive.sh
// runs the test with a server of its own, named in QUALT1_TEST_POSTGRESQL (over TCP) and
// QUALT1_TEST_POSTGRESQL_SOCKET (through its Unix socket). Each test gets an archive of its own, removed
// afterwards: a file in a folder of its own, or a new database on the server. Only for tests that link Qt SQL.

#include <unistd.h>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUrl>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive.h"

namespace qualt1::test {

struct ArchiveBackend {
    const char* name;
    const char* server;  // the environment variable with the server's URL; none for SQLite
};

inline std::vector<ArchiveBackend> archiveBackends()
{
    std::vector<ArchiveBackend> out{{"SQLite", nullptr}};
    for (const ArchiveBackend backend : {ArchiveBackend{"PostgreSQL", "QUALT1_TEST_POSTGRESQL"},
                                         ArchiveBackend{"PostgreSQLSocket", "QUALT1_TEST_POSTGRESQL_SOCKET"}})
        if (std::getenv(backend.server)) out.push_back(backend);
    return out;
}

// A connection of the test's own to an archive's database (an SQLite file or a postgresql:// URL), beside the
// Archive class: to look at its tables, or to make and drop databases.
class DirectConnection {
public:
    explicit DirectConnection(const std::string& location)
    {
        static std::atomic<int> made = 0;
        name_ = QStringLiteral("qualt1-test-%1").arg(++made);
        const std::optional<PostgresLocation> server = postgresLocation(location);
        QSqlDatabase db =
            QSqlDatabase::addDatabase(server ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), name_);
        if (server) {
            db.setHostName(QString::fromStdString(server->host));
            db.setPort(server->port);
            db.setUserName(QString::fromStdString(server->user));
            db.setDatabaseName(QString::fromStdString(server->database));
            db.setConnectOptions(QString::fromStdString(server->options));
        } else {
            db.setDatabaseName(QString::fromStdString(location));
        }
        if (!db.open())
            throw std::runtime_error("cannot open " + location + ": " + db.lastError().text().toStdString());
    }
    ~DirectConnection()
    {
        QSqlDatabase::database(name_, false).close();
        QSqlDatabase::removeDatabase(name_);
    }
    DirectConnection(const DirectConnection&) = delete;
    DirectConnection& operator=(const DirectConnection&) = delete;

    // Runs a statement of the test's own; each row's values as text, separated by blanks.
    std::vector<std::string> rows(const QString& statement) const
    {
        QSqlQuery query(QSqlDatabase::database(name_, false));
        if (!query.exec(statement))
            throw std::runtime_error(statement.toStdString() + ": " + query.lastError().text().toStdString());
        std::vector<std::string> out;
        while (query.next()) {
            QStringList values;
            for (int i = 0; i < query.record().count(); ++i) values << query.value(i).toString();
            out.push_back(values.join(QLatin1Char(' ')).toStdString());
        }
        return out;
    }

private:
    QString name_;
};

// An archive of a test's own, removed when the test ends.
class ScratchArchive {
public:
    ScratchArchive(const ArchiveBackend& backend, const std::string& tag)
    {
        static std::atomic<int> made = 0;
        // A name for a file's folder or a database: letters, figures and '_'.
        std::string unique = std::to_string(::getpid()) + "_" + std::to_string(++made) + "_" + tag;
        std::transform(unique.begin(), unique.end(), unique.begin(),
                       [](unsigned char c) { return std::isalnum(c) ? static_cast<char>(std::tolower(c)) : '_'; });
        if (!backend.server) {
            folder_ = std::filesystem::temp_directory_path() / ("qualt1-" + unique);
            std::filesystem::remove_all(folder_);
            location_ = (folder_ / "archive" / "frames.sqlite").string();
            return;
        }
        server_ = std::getenv(backend.server);
        database_ = ("qualt1_" + unique).substr(0, 63);  // PostgreSQL's longest name
        DirectConnection(server_).rows(QStringLiteral("CREATE DATABASE %1").arg(QString::fromStdString(database_)));
        QUrl url(QString::fromStdString(server_));
        url.setPath(QStringLiteral("/") + QString::fromStdString(database_));
        location_ = url.toString().toStdString();
    }
    ~ScratchArchive()
    {
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
        if (database_.empty()) return;
        try {
            DirectConnection(server_).rows(
                QStringLiteral("DROP DATABASE %1 WITH (FORCE)").arg(QString::fromStdString(database_)));
        } catch (const std::runtime_error&) {
            // Left for the server's cluster, which is thrown away after the tests.
        }
    }
    ScratchArchive(const ScratchArchive&) = delete;
    ScratchArchive& operator=(const ScratchArchive&) = delete;

    const std::string& location() const { return location_; }

    // The key of every frame stored (kind, second, station, characters), sorted.
    std::vector<std::string> frameKeys() const
    {
        std::vector<std::string> keys =
            DirectConnection(location_).rows(QStringLiteral("SELECT kind, heard, station, received FROM frames"));
        std::sort(keys.begin(), keys.end());
        return keys;
    }

    // The hours table, and the same worked out from the frames: each kind's hour, its frames, their first and last
    // time, each channel's lowest and highest pair.
    std::vector<std::string> hours() const { return sorted(QStringLiteral("SELECT * FROM hours")); }
    std::vector<std::string> hoursOfTheFrames() const
    {
        QString lows, highs;
        for (int k = 1; k <= 12; ++k) {
            lows += QStringLiteral(", MIN(ch%1)").arg(k);
            highs += QStringLiteral(", MAX(ch%1)").arg(k);
        }
        return sorted(QStringLiteral("SELECT kind, heard / 3600, COUNT(*), MIN(utc), MAX(utc)%1%2 FROM frames"
                                     " WHERE heard >= 0 GROUP BY kind, heard / 3600")
                          .arg(lows, highs));
    }

private:
    std::vector<std::string> sorted(const QString& statement) const
    {
        std::vector<std::string> rows = DirectConnection(location_).rows(statement);
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    std::filesystem::path folder_;
    std::string server_, database_, location_;
};

}  // namespace qualt1::test
