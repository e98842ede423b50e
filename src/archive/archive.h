#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "frame_reader.h"
#include "station.h"

class QSqlDatabase;

namespace qualt1 {

struct SqlDialect;

// An archive that cannot be opened, read or written, with a message that says why.
class ArchiveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A frame as the archive keeps it: what was decoded, and where and when it was received.
struct ArchivedFrame {
    char kind = 'A';
    double mode = 0;
    // Each field's cut-number pair index (0-63), channel places 1-12; 0 for a field that was not read (it reads
    // 0 V, as the frame reader gives it, and unrecognised names it).
    std::array<std::int8_t, channelsPerKind> pairs{};
    std::string unrecognised;  // "mode" and the channels (1-24) whose fields were not read, as the CSV lists them
    std::string received;      // the frame's characters as received, the kind letter first
    // Its last two characters as received ("XX"), which the archive does not keep: empty where they are not known
    // (a frame read back from the archive, a CSV row, or an outbox an earlier version wrote).
    std::string closing;
    std::optional<double> utc;  // when its transmission began, seconds since 1970; none for pasted text
    std::string source;         // "pasted text", a file name, a live source
    std::string station;
    std::optional<double> toneHz;
    std::optional<double> snrDb;

    // The engineering value of the channel at place 1-12.
    double value(int place) const;
};

// Throws ArchiveError where `location` cannot name an archive: empty (an unset shell variable), SQLite's
// in-memory database ":memory:" or a name SQLite reads as a URI ("file:..."), which may keep nothing, a URL of
// another kind ("mysql://", "PostgreSQL://"), or a postgresql:// URL that postgresLocation refuses. No message
// shows a password.
void checkArchiveLocation(const std::string& location);

// A station's name as the archive and the telemetry servers get it: a call sign, compared as call signs are, so
// in capital letters and in Unicode's composed form (NFC): "dl1abc" and "DL1ABC", or "DÖK" typed composed and
// decomposed, are one station. A name that is not UTF-8 is kept as it stands, its bytes telling stations apart.
std::string stationName(const std::string& given);

// The archive's name as messages show it: a URL without its password (whatever the URL's shape), a file's name
// as it was given.
std::string shownArchiveName(const std::string& location);
// The folder of the outbox of the archive at `location` (see Outbox::folderFor): a server's by its URL without the
// password, a file's by its whole path, links resolved. Throws ArchiveError for a URL postgresLocation refuses.
std::filesystem::path outboxOf(const std::string& location);

// The frame as the archive keeps it, with no source, station or time yet.
ArchivedFrame archivedFrame(const Frame& frame);
// The frame an archived frame was made from, read back from its received characters (a field or mode that was
// not read is not a cut-number pair, as it was not then), with the mode number as it was read.
Frame frameOf(const ArchivedFrame& archived);
// A frame a station heard as the archive keeps it, with its time, tone, signal-to-noise ratio, source and station.
ArchivedFrame archivedFrame(const HeardFrame& heard);

// A row of the batch decoder's CSV (or the window's export) as the archive keeps it, with its UTC time when the
// row has one; none when the row is not a frame row. The characters received are those the values come from
// (each value is one of the 64 a field can give), "??" where a field or the mode was not read.
std::optional<ArchivedFrame> archivedFrameFromCsv(std::string_view row);

// One value of a channel at the time its frame's transmission began.
struct ChannelPoint {
    double utc;
    double value;
    std::string station;  // the station that received its frame
};

// A stretch of time on a chart: its first and last frame's times, the channel's lowest and highest value in it,
// and how many frames it holds.
struct ChannelSpan {
    double firstUtc, lastUtc;
    double low, high;
    std::size_t frames;
};

// A PostgreSQL archive's server and database, read from a postgresql:// (or postgres://) URL:
//   postgresql://[USER@][HOST][:PORT][/DATABASE][?OPTION=VALUE&...]
// HOST is a name or an address, or (as ?host=/folder) the folder of the server's Unix socket; what is left out
// is libpq's default (the local socket, port 5432, the login name as user and database). OPTION is one of
// libpq's connection options that do not name a password (sslmode, connect_timeout, ...). The password is never
// in the URL: libpq reads it from ~/.pgpass or the PGPASSWORD environment variable.
struct PostgresLocation {
    std::string host;
    int port = -1;  // -1: libpq's default
    std::string user, database;
    std::string options;  // the other options as Qt's PostgreSQL driver takes them: "sslmode='require';..."
    std::string name;     // the URL as messages show it, without any password
};

// The server and database a postgresql:// or postgres:// URL names; none for anything else (a file). A URL
// that carries a password, an option libpq does not know or one this program does not pass on, or that cannot be
// read, throws ArchiveError, whose message never shows the password. A connection that waits for a server gives
// up after 10 seconds unless connect_timeout says otherwise.
std::optional<PostgresLocation> postgresLocation(const std::string& location);

// Every frame a station has received, in a database: SQLite in a file, or PostgreSQL, which several stations
// can write at once. Each frame is stored once: the same station's frame with the same characters and a
// transmission time within sameFrameSeconds (or none, for pasted text) is the same frame, so decoding a text or a
// recording again adds nothing. Every statement binds its values. The schema carries its version, and an older archive
// is brought up to date when it is opened.
class Archive {
public:
    static constexpr int schemaVersion = 2;
    // A station's frames with the same characters heard within this many seconds of each other are one frame: one
    // transmission decoded twice (from a WAV and an OGG of it, by two programs) begins within a second or so in
    // each, and the beacon's shortest transmission, a frame at its fastest, lasts several times longer, so two
    // transmissions never begin this close.
    static constexpr double sameFrameSeconds = 5;

    // Opens (creating the tables when missing) the archive at `location`: a postgresql:// URL (see
    // PostgresLocation), else an SQLite file, whose folder is made if needed. Throws ArchiveError.
    // `connected`, when given, is told the connection's socket as soon as it is open (-1 for SQLite), before the
    // first statement: a watchdog may shut it down to cut a statement a server never answers.
    // With mustExist, an SQLite file that is not there is an error, and nothing is made (for reading an archive).
    explicit Archive(const std::string& location, const std::function<void(int socket)>& connected = {},
                     bool mustExist = false);
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    // Stores the frames not stored yet, all or none; returns how many were new. Each value must be one a field
    // can give (what archivedFrame and archivedFrameFromCsv make). Throws ArchiveError.
    std::size_t store(const std::vector<ArchivedFrame>& frames);

    // The values of channel 1-24 from frames whose transmission began from `from` to `to` (seconds since 1970,
    // both included), in time order. Frames without a time are not on the time axis. Throws ArchiveError.
    // With a station, that station's frames only.
    std::vector<ChannelPoint> query(int channel, double from, double to,
                                    const std::optional<std::string>& station = std::nullopt);

    // The same range cut into `spans` equal stretches of time, each given as its lowest and highest value (what a
    // chart a few thousand pixels wide can show of a year of frames); stretches without frames are left out.
    std::vector<ChannelSpan> overview(int channel, double from, double to, int spans);

    // Every frame whose transmission began from `from` to `to` (seconds since 1970, both included), in time order,
    // with its source, station, tone and SNR. Throws ArchiveError.
    std::vector<ArchivedFrame> frames(double from, double to);

    // How many frames the archive holds.
    std::size_t size();

private:
    void migrate();
    void upgradeFromVersion1();
    void mergeDuplicates();
    // Writes "??" for the fields and modes not read in the frames stored before they were kept so.
    void markUnread();
    void nameStations();
    // Works the hours out again from the frames.
    void rebuildHours();
    std::size_t storeInOrder(const std::vector<ArchivedFrame>& frames, const std::vector<std::size_t>& order);
    QSqlDatabase database() const;

    std::string connection_;
    std::string name_;  // the file, or the URL without any password: what messages call the archive
    const SqlDialect* dialect_ = nullptr;
};

}  // namespace qualt1
