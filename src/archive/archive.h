#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "frame_reader.h"

class QSqlDatabase;

namespace qualt1 {

// An archive that cannot be opened, read or written, with a message that says why.
class ArchiveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A frame as the archive keeps it: what was decoded, and where and when it was received.
struct ArchivedFrame {
    char kind = 'A';
    double mode = 0;
    std::array<double, channelsPerKind> values{};  // the engineering values, channel places 1-12
    std::string unrecognised;   // "mode" and the channels (1-24) whose fields were not read, as the CSV lists them
    std::string received;       // the frame's characters as received, the kind letter first
    std::optional<double> utc;  // when its transmission began, seconds since 1970; none for pasted text
    std::string source;         // "pasted text", a file name, a live source
    std::string station;
    std::optional<double> toneHz;
    std::optional<double> snrDb;
};

// The frame as the archive keeps it, with no source, station or time yet.
ArchivedFrame archivedFrame(const Frame& frame);

// A row of the batch decoder's CSV (or the window's export) as the archive keeps it, with its UTC time when the
// row has one; none when the row is not a frame row. The characters received are those the values come from
// (each value is one of the 64 a field can give), "??" where a field or the mode was not read.
std::optional<ArchivedFrame> archivedFrameFromCsv(std::string_view row);

// One value of a channel at the time its frame's transmission began.
struct ChannelPoint {
    double utc;
    double value;
};

// A stretch of time on a chart: its first and last frame's times, the channel's lowest and highest value in it,
// and how many frames it holds.
struct ChannelSpan {
    double firstUtc, lastUtc;
    double low, high;
    std::size_t frames;
};

// Every frame a station has received, in a database: SQLite in a file by default. Each frame is stored once: the
// same station's frame with the same characters and the same transmission time (to the second; none for pasted
// text) is the same frame, so decoding a text or a recording again adds nothing. Every statement binds its
// values. The schema carries its version, and an older archive is brought up to date when it is opened.
class Archive {
public:
    static constexpr int schemaVersion = 2;

    // Opens (creating when missing) the archive in the file; its folder is made if needed. Throws ArchiveError.
    explicit Archive(const std::string& file);
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    // Stores the frames not stored yet, all or none; returns how many were new. Each value must be one a field
    // can give (what archivedFrame and archivedFrameFromCsv make). Throws ArchiveError.
    std::size_t store(const std::vector<ArchivedFrame>& frames);

    // The values of channel 1-24 from frames whose transmission began from `from` to `to` (seconds since 1970,
    // both included), in time order. Frames without a time are not on the time axis. Throws ArchiveError.
    std::vector<ChannelPoint> query(int channel, double from, double to);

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
    QSqlDatabase database() const;

    std::string connection_;
    std::string file_;
};

}  // namespace qualt1
