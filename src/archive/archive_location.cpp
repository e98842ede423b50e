#include "archive.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <cctype>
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
#include "outbox.h"
#include "pair_value.h"
#include "utc_time.h"

namespace qualt1 {
namespace {

// libpq's connection options that a URL may carry besides host, port, user and dbname, passed on as they stand.
// password and sslpassword are not among them: a password never stands in the URL.
constexpr std::string_view passedOptions[] = {"application_name",
                                              "channel_binding",
                                              "connect_timeout",
                                              "gssencmode",
                                              "hostaddr",
                                              "keepalives",
                                              "keepalives_count",
                                              "keepalives_idle",
                                              "keepalives_interval",
                                              "krbsrvname",
                                              "passfile",
                                              "requirepeer",
                                              "service",
                                              "ssl_max_protocol_version",
                                              "ssl_min_protocol_version",
                                              "sslcert",
                                              "sslcrl",
                                              "sslcrldir",
                                              "sslkey",
                                              "sslmode",
                                              "sslrootcert",
                                              "sslsni",
                                              "target_session_attrs",
                                              "tcp_user_timeout"};

bool namesPassword(const QString& option)
{
    return option.compare(QLatin1String("password"), Qt::CaseInsensitive) == 0 ||
           option.compare(QLatin1String("sslpassword"), Qt::CaseInsensitive) == 0;
}

// The URL as messages show it: without the password of its user part, nor an option that gives one. Worked out
// on the text, so that a URL QUrl cannot read is shown without its password too: all after the first ':' up to
// the last '@' before the options goes, even where that is more than a password.
std::string withoutPassword(std::string_view url)
{
    const std::size_t authority = url.find("://") + 3;
    // A password that holds an unencoded '?', '#' or '/' ends the authority early: where the text before the first
    // of these holds a ':' but no '@', and an '@' comes later, all from that ':' up to the last '@' goes.
    const std::size_t authorityEnd = std::min(url.find_first_of("/?#", authority), url.size());
    const std::size_t firstColon = url.find(':', authority);
    const std::size_t lastAt = url.rfind('@');
    if (firstColon < authorityEnd &&
        url.substr(authority, authorityEnd - authority).find('@') == std::string_view::npos &&
        lastAt != std::string_view::npos && lastAt > authorityEnd)
        return withoutPassword(std::string(url.substr(0, firstColon)) + std::string(url.substr(lastAt)));
    const std::size_t options = std::min(url.find_first_of("?#", authority), url.size());
    std::string out(url.substr(0, options));
    const std::size_t at = out.rfind('@');
    const std::size_t colon = out.find(':', authority);
    if (at != std::string::npos && at >= authority && colon < at) out.erase(colon, at - colon);
    std::string_view rest = url.substr(options);
    if (rest.starts_with('?')) {
        const std::size_t fragment = std::min(rest.find('#'), rest.size());
        std::string kept;
        for (std::size_t start = 1; start <= fragment;) {
            const std::size_t end = std::min(rest.find('&', start), fragment);
            const std::string_view item = rest.substr(start, end - start);
            const std::string_view key = item.substr(0, item.find('='));
            const QString decoded =
                QUrl::fromPercentEncoding(QByteArray(key.data(), static_cast<qsizetype>(key.size())));
            if (!namesPassword(decoded)) {
                kept += kept.empty() ? '?' : '&';
                kept += item;
            }
            start = end + 1;
        }
        out += kept;
        rest.remove_prefix(fragment);
    }
    out += rest;
    return out;
}

}  // namespace

std::string stationName(const std::string& given)
{
    const QByteArray bytes = QByteArray::fromStdString(given);
    const QString text = QString::fromUtf8(bytes);
    if (text.toUtf8() != bytes) return given;  // not UTF-8: a character was replaced on the way
    return text.normalized(QString::NormalizationForm_C).toUpper().toStdString();
}

std::string shownArchiveName(const std::string& location)
{
    return location.find("://") == std::string::npos ? location : withoutPassword(location);
}

std::filesystem::path outboxOf(const std::string& location)
{
    if (const std::optional<PostgresLocation> server = postgresLocation(location))
        return Outbox::folderFor(server->name);
    // A file is one archive however it is named ("a.sqlite", "./a.sqlite", its whole path, through a link): the
    // frames waiting for it are found from any folder the next run starts in, and never stored into another file
    // of the same name.
    std::error_code error;
    std::filesystem::path file = std::filesystem::weakly_canonical(std::filesystem::absolute(location, error), error);
    if (error || file.empty()) file = location;
    return Outbox::folderFor(file.string());
}

std::optional<PostgresLocation> postgresLocation(const std::string& location)
{
    if (!location.starts_with("postgresql://") && !location.starts_with("postgres://")) return std::nullopt;
    PostgresLocation out;
    out.name = withoutPassword(location);
    const auto refused = [&](const std::string& why) { return ArchiveError("archive '" + out.name + "': " + why); };
    const std::string password =
        "a password does not go in the URL: put it in ~/.pgpass or the PGPASSWORD "
        "environment variable, where PostgreSQL's client library finds it";
    const QUrl url(QString::fromStdString(location), QUrl::StrictMode);
    if (!url.isValid() || url.hasFragment())
        throw refused("not a URL of the form postgresql://[USER@][HOST][:PORT][/DATABASE][?OPTION=VALUE&...]");
    if (!url.password().isEmpty()) throw refused(password);
    out.host = url.host(QUrl::FullyDecoded).toStdString();
    out.port = url.port(-1);
    out.user = url.userName(QUrl::FullyDecoded).toStdString();
    out.database = url.path(QUrl::FullyDecoded).mid(url.path().startsWith(QLatin1Char('/')) ? 1 : 0).toStdString();
    bool timeout = false;
    for (const auto& [key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        if (namesPassword(key)) throw refused(password);
        const std::string name = key.toStdString();
        if (name == "host") {
            out.host = value.toStdString();
        } else if (name == "port") {
            bool number = false;
            out.port = value.toInt(&number);
            if (!number || out.port < 1 || out.port > 65535)
                throw refused("the port '" + value.toStdString() + "' is not a number from 1 to 65535");
        } else if (name == "user") {
            out.user = value.toStdString();
        } else if (name == "dbname") {
            out.database = value.toStdString();
        } else if (std::find(std::begin(passedOptions), std::end(passedOptions), name) != std::end(passedOptions)) {
            // Qt's driver reads ';' as the end of an option.
            if (value.contains(QLatin1Char(';')))
                throw refused("the value of option '" + name + "' holds a ';', which cannot be passed on");
            QString quoted = value;
            quoted.replace(QLatin1String("\\"), QLatin1String("\\\\"))
                .replace(QLatin1String("'"), QLatin1String("\\'"));
            if (!out.options.empty()) out.options += ';';
            out.options += name + "='" + quoted.toStdString() + "'";
            timeout = timeout || name == "connect_timeout";
        } else {
            std::string known = "host, port, user, dbname";
            for (const std::string_view option : passedOptions) known += ", " + std::string(option);
            throw refused("unknown option '" + name + "' in the URL; the options understood are " + known);
        }
    }
    if (!timeout) out.options += std::string(out.options.empty() ? "" : ";") + "connect_timeout='10'";
    return out;
}

void checkArchiveLocation(const std::string& location)
{
    if (postgresLocation(location)) return;
    if (location.empty())
        throw ArchiveError("an empty name is not an archive file: name a file or a postgresql:// URL");
    // SQLite reads this name as its in-memory database, and a name that begins with "file:" as a URI, which may
    // name one too: nothing would be kept.
    if (location == ":memory:" || location.starts_with("file:")) {
        const std::string shown = shownArchiveName(location);  // "file://user:password@..." too
        throw ArchiveError("'" + shown +
                           "' is not an archive file name: SQLite would read it as a URI or its in-memory database; "
                           "name a file (./" +
                           shown + " for a file of that name) or a postgresql:// URL");
    }
    // A URL of another kind (or "PostgreSQL://" with capitals, which the server's client library does not read) is
    // no file name either: taken as one, its folders would hold what it names, its password too.
    const std::size_t scheme = location.find("://");
    const auto schemeLetter = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
               c == '.';
    };
    if (scheme != std::string::npos && scheme > 0 && std::isalpha(static_cast<unsigned char>(location[0])) &&
        std::all_of(location.begin(), location.begin() + static_cast<std::ptrdiff_t>(scheme), schemeLetter))
        throw ArchiveError("'" + withoutPassword(location) +
                           "' is not an archive: a server's archive is named by a URL that begins with "
                           "postgresql:// (in small letters), a file by its name (./ before a name like this one)");
}

}  // namespace qualt1
