#include "decode_command.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include "archive.h"
#include "archive_sink.h"
#include "audio_reader.h"
#include "cw_decoder.h"
#include "forward_sink.h"
#include "frame_format.h"
#include "quoted_name.h"
#include "recording.h"
#include "sids_form.h"
#include "station.h"
#include "stream_decoder.h"
#include "utc_time.h"

#ifndef QUALT1_VERSION
#define QUALT1_VERSION "unknown"
#endif

namespace qualt1 {
namespace {

constexpr std::string_view program = "qualt1-decode";

constexpr std::string_view usageText =
    "Usage: qualt1-decode [--format csv|json] [--diagnostics] [--valid-only]\n"
    "                     [--audio | --raw s16le|f32le --rate HZ [--channels N] | --udp [HOST:]PORT]\n"
    "                     [--text] [--tone HZ] [--archive ARCHIVE [--station NAME]] [FILE]\n"
    "       qualt1-decode --archive ARCHIVE --query --channel N [--station NAME] [--from ISO]\n"
    "                     [--to ISO]\n"
    "       qualt1-decode --archive ARCHIVE [--station NAME] --import CSV\n"
    "       qualt1-decode --audio|--raw ...|--udp ... --forward URL [--forward-dry-run] --station CALL\n"
    "                     --norad-id N --location LAT,LON [FILE]\n"
    "Decodes QUALT-1 CW telemetry frames from beacon text.\n"
    "\n"
    "Reads FILE, or standard input when FILE is missing or \"-\". Lines end with LF, CR LF or CR.\n"
    "\n"
    "  --format csv    one CSV row per frame (the default)\n"
    "  --format json   one JSON object per frame (JSON Lines)\n"
    "  --diagnostics   print each line's diagnostic entry (length, two blanks, normalised line)\n"
    "                  instead of frames\n"
    "  --valid-only    leave out frames with a field that is not a cut-number pair or a mode that\n"
    "                  is not two figures\n"
    "  --audio         FILE (or standard input) is a recording of the beacon: WAV, FLAC, OGG Vorbis\n"
    "                  or Opus, MP3, AIFF or another format libsndfile reads; decode the Morse of\n"
    "                  every keyed signal from 200 to 3000 Hz first; frames get the time their\n"
    "                  transmission began (seconds), in a last column or field\n"
    "  --text          with --audio: print the decoded text instead of frames, each line after\n"
    "                  the tone of the signal that sent it (\" 700 Hz  HI HI DE ...\")\n"
    "  --tone HZ       with --audio: decode only the signal on this tone (100 to 3000 Hz)\n"
    "  --raw s16le|f32le  like --audio, for headerless samples (signed 16-bit or 32-bit float,\n"
    "                  little-endian, channels interleaved) as a receiver pipes them\n"
    "  --udp [HOST:]PORT  like --audio, for audio sent over UDP as gqrx and SDR++ send it (signed\n"
    "                  16-bit little-endian, 48000 Hz and mono unless --rate and --channels say\n"
    "                  otherwise), listening on HOST (127.0.0.1 by default; 0.0.0.0 for any)\n"
    "  --rate HZ       with --raw or --udp: the sample rate, 8000 to 48000\n"
    "  --channels N    with --raw or --udp: the channels, 1 to 16 (mixed); 1 by default\n"
    "\n"
    "  --start-time ISO  with a recording: the UTC time its first sample was heard, as\n"
    "                  2024-05-04T23:17:10Z (an offset such as +02:00 may stand for the Z)\n"
    "\n"
    "Frames from audio carry the time their transmission began: the UTC time (ISO 8601) where it is\n"
    "known (from --start-time, the clock for live input, which is --udp or a pipe on standard input,\n"
    "or a time written in the file's name as ..._2024-05-04T23-17-10.ogg), else seconds into it.\n"
    "\n"
    "  --archive ARCHIVE  also store every frame in the telemetry archive: an SQLite file (made\n"
    "                  when missing) or a PostgreSQL database, postgresql://[USER@][HOST][:PORT]/DB\n"
    "                  (the password in ~/.pgpass or PGPASSWORD, never in the URL); once: a frame\n"
    "                  already there (the same station and characters, its transmission begun\n"
    "                  within 5 seconds) is not stored again. Frames wait in an outbox on the local disk\n"
    "                  (~/.local/state/qualt1-decoder/outbox) until the archive has them; one\n"
    "                  that is down or does not answer is tried again until it does\n"
    "  --station NAME  with --archive or --forward: the station that received the frames; with\n"
    "                  --query: only that station's frames\n"
    "  --query         with --archive and --channel: print the archive's values of channel N\n"
    "                  (1-24) as CSV (time,station,channel,value), in time order, from --from to\n"
    "                  --to (UTC times as for --start-time; both included, a time as printed takes\n"
    "                  in its frame; the whole archive without them)\n"
    "  --import CSV    with --archive: store the frames of a CSV file this program or the window\n"
    "                  exported (their UTC times where the rows have them), once each\n"
    "\n"
    "  --forward URL --station CALL --norad-id N --location LAT,LON\n"
    "                  also send each frame read exactly from audio with its UTC time to the\n"
    "                  telemetry server at URL (SatNOGS DB, a club's) as a SiDS form, through an\n"
    "                  outbox on the local disk as for --archive; more than one --forward sends to each\n"
    "  --forward-dry-run  print the forms on standard error instead of sending them\n"
    "\n"
    "A recording from standard input, --raw or --udp is decoded as it comes: each frame is written the moment\n"
    "its transmission is decoded. SIGINT or SIGTERM ends the input there, as its end would: what was\n"
    "heard is decoded and written before the program exits.\n"
    "  --help          show this help and exit\n"
    "  --version       show the version and exit\n"
    "\n"
    "Exit status: 0 on success (also when no frame is found); 1 when FILE cannot be read, a recording\n"
    "ends early (the frames before the cut are written first), the output cannot be written or\n"
    "frames are left in the archive's outbox at the end (they are written all the same, and the\n"
    "next run stores them); 2 for a usage error.\n";

enum class Format { Csv, Json };

struct Options {
    Format format = Format::Csv;
    bool diagnostics = false;
    bool validOnly = false;
    bool audio = false;
    bool text = false;
    double tone = 0;
    std::optional<morse::RawSample> raw;
    std::optional<std::string> udp;   // the address to listen on
    std::optional<double> startTime;  // UTC, seconds since 1970
    int rate = 0;
    int channels = 0;  // 0: not given, one
    bool help = false;
    bool version = false;
    std::optional<std::string> file;
    std::optional<std::string> archive;
    std::optional<std::string> station;
    std::vector<std::string> forward;  // telemetry servers' URLs
    bool forwardDryRun = false;
    std::optional<std::string> noradId;
    std::optional<std::pair<double, double>> location;
    bool query = false;
    std::optional<std::string> import;
    int channel = 0;
    std::optional<double> from, to;
};

struct UsageError {
    std::string message;
};

std::optional<Format> parseFormat(std::string_view name)
{
    if (name == "csv") return Format::Csv;
    if (name == "json") return Format::Json;
    return std::nullopt;
}

// Options or the usage error that stops them.
std::variant<Options, UsageError> parseOptions(std::span<const char* const> args)
{
    Options options;
    bool optionsEnded = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && (arg == "--format" || arg.starts_with("--format="))) {
            std::string_view name;
            if (arg == "--format") {
                if (i + 1 >= args.size()) return UsageError{"--format needs a value: csv or json"};
                name = args[++i];
            } else {
                name = arg.substr(std::string_view("--format=").size());
            }
            const auto format = parseFormat(name);
            if (!format) return UsageError{"unknown format " + quotedName(name) + ": use csv or json"};
            options.format = *format;
        } else if (!optionsEnded && arg == "--diagnostics") {
            options.diagnostics = true;
        } else if (!optionsEnded && arg == "--valid-only") {
            options.validOnly = true;
        } else if (!optionsEnded && arg == "--audio") {
            options.audio = true;
        } else if (!optionsEnded && arg == "--text") {
            options.text = true;
        } else if (!optionsEnded && arg == "--tone") {
            if (i + 1 >= args.size()) return UsageError{"--tone needs a frequency in Hz"};
            const std::string_view value = args[++i];
            double hz = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), hz);
            if (ec != std::errc() || end != value.data() + value.size() || !(hz >= 100 && hz <= 3000))
                return UsageError{"--tone needs a frequency from 100 to 3000 Hz, not " + quotedName(value)};
            options.tone = hz;
        } else if (!optionsEnded && arg == "--raw") {
            if (i + 1 >= args.size()) return UsageError{"--raw needs a sample format: s16le or f32le"};
            const std::string_view value = args[++i];
            if (value == "s16le") {
                options.raw = morse::RawSample::s16le;
            } else if (value == "f32le") {
                options.raw = morse::RawSample::f32le;
            } else {
                return UsageError{"unknown sample format " + quotedName(value) + ": use s16le or f32le"};
            }
        } else if (!optionsEnded && arg == "--start-time") {
            if (i + 1 >= args.size()) return UsageError{"--start-time needs a time such as 2024-05-04T23:17:10Z"};
            const std::string_view value = args[++i];
            options.startTime = parseIsoTime(value);
            if (!options.startTime)
                return UsageError{"--start-time needs a time such as 2024-05-04T23:17:10Z, not " + quotedName(value)};
        } else if (!optionsEnded && arg == "--udp") {
            if (i + 1 >= args.size()) return UsageError{"--udp needs a port to listen on: [HOST:]PORT"};
            options.udp = std::string(args[++i]);
        } else if (!optionsEnded && (arg == "--rate" || arg == "--channels")) {
            const bool rate = arg == "--rate";
            if (i + 1 >= args.size())
                return UsageError{rate ? "--rate needs a sample rate in Hz" : "--channels needs a number"};
            const std::string_view value = args[++i];
            int number = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
            if (ec != std::errc() || end != value.data() + value.size() ||
                !(rate ? number >= 8000 && number <= 48000 : number >= 1 && number <= 16))
                return UsageError{(rate ? "--rate needs a sample rate from 8000 to 48000 Hz, not "
                                        : "--channels needs a number from 1 to 16, not ") +
                                  quotedName(value)};
            (rate ? options.rate : options.channels) = number;
        } else if (!optionsEnded && (arg == "--archive" || arg == "--station")) {
            if (i + 1 >= args.size())
                return UsageError{arg == "--archive" ? "--archive needs a file or a postgresql:// URL"
                                                     : "--station needs a name"};
            (arg == "--archive" ? options.archive : options.station) = std::string(args[++i]);
        } else if (!optionsEnded && arg == "--forward") {
            if (i + 1 >= args.size()) return UsageError{"--forward needs a telemetry server's http(s):// URL"};
            const std::string_view url = args[++i];
            if (!url.starts_with("https://") && !url.starts_with("http://"))
                return UsageError{"--forward needs an http:// or https:// URL, not " + quotedName(url)};
            options.forward.emplace_back(url);
        } else if (!optionsEnded && arg == "--forward-dry-run") {
            options.forwardDryRun = true;
        } else if (!optionsEnded && arg == "--norad-id") {
            if (i + 1 >= args.size()) return UsageError{"--norad-id needs the satellite's catalogue number"};
            const std::string_view value = args[++i];
            if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string_view::npos)
                return UsageError{"--norad-id needs a catalogue number, not " + quotedName(value)};
            options.noradId = std::string(value);
        } else if (!optionsEnded && arg == "--location") {
            if (i + 1 >= args.size()) return UsageError{"--location needs LAT,LON in degrees, such as 50.10,10.50"};
            const std::string_view value = args[++i];
            options.location = parseLocation(value);
            if (!options.location)
                return UsageError{"--location needs LAT,LON in degrees (north and east positive), not " +
                                  quotedName(value)};
        } else if (!optionsEnded && arg == "--import") {
            if (i + 1 >= args.size()) return UsageError{"--import needs a CSV file"};
            options.import = std::string(args[++i]);
        } else if (!optionsEnded && arg == "--query") {
            options.query = true;
        } else if (!optionsEnded && arg == "--channel") {
            if (i + 1 >= args.size()) return UsageError{"--channel needs a channel number from 1 to 24"};
            const std::string_view value = args[++i];
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), options.channel);
            if (ec != std::errc() || end != value.data() + value.size() || options.channel < 1 ||
                options.channel > channelCount)
                return UsageError{"--channel needs a channel number from 1 to 24, not " + quotedName(value)};
        } else if (!optionsEnded && (arg == "--from" || arg == "--to")) {
            const std::string name(arg);
            if (i + 1 >= args.size()) return UsageError{name + " needs a time such as 2024-05-04T23:17:10Z"};
            const std::string_view value = args[++i];
            const std::optional<double> time = parseIsoTime(value);
            if (!time) return UsageError{name + " needs a time such as 2024-05-04T23:17:10Z, not " + quotedName(value)};
            (arg == "--from" ? options.from : options.to) = time;
        } else if (!optionsEnded && (arg == "--help" || arg == "-h")) {
            options.help = true;
        } else if (!optionsEnded && arg == "--version") {
            options.version = true;
        } else if (!optionsEnded && arg.size() > 1 && arg.front() == '-') {
            return UsageError{"unknown option " + quotedName(arg)};
        } else if (options.file) {
            return UsageError{"more than one input file given"};
        } else {
            options.file = std::string(arg);
        }
    }
    if (int{options.audio} + int{options.raw.has_value()} + int{options.udp.has_value()} > 1)
        return UsageError{"--audio, --raw and --udp are kinds of input: give one"};
    if (options.raw && options.rate == 0) return UsageError{"--raw needs --rate"};
    if (!options.raw && !options.udp && (options.rate != 0 || options.channels != 0))
        return UsageError{"--rate and --channels go with --raw or --udp"};
    if (options.udp && options.file) return UsageError{"--udp takes no input file"};
    if ((options.text || options.tone > 0 || options.startTime) && !options.audio && !options.raw && !options.udp)
        return UsageError{"--text, --tone and --start-time go with --audio, --raw or --udp"};
    if (options.station && !options.archive && options.forward.empty())
        return UsageError{"--station goes with --archive or --forward"};
    if (!options.forward.empty()) {
        if (!options.station || !options.noradId || !options.location)
            return UsageError{"--forward needs --station CALL, --norad-id N and --location LAT,LON"};
    } else if (options.forwardDryRun || options.noradId || options.location) {
        return UsageError{"--forward-dry-run, --norad-id and --location go with --forward"};
    }
    if (options.archive && !options.archive->starts_with("postgresql://") &&
        !options.archive->starts_with("postgres://")) {
        try {
            checkArchiveLocation(*options.archive);  // an unset shell variable, or SQLite's ":memory:"
        } catch (const ArchiveError& error) {
            return UsageError{std::string("--archive: ") + error.what()};
        }
    }
    if (options.import) {
        if (!options.archive) return UsageError{"--import needs --archive"};
        if (options.query || options.file || options.audio || options.raw || options.udp || options.diagnostics)
            return UsageError{"--import reads the CSV file only: it takes no other input, --query or --diagnostics"};
    }
    if (options.query) {
        if (!options.archive || options.channel == 0) return UsageError{"--query needs --archive and --channel"};
        if (options.file || options.audio || options.raw || options.udp || options.diagnostics)
            return UsageError{"--query reads the archive only: it takes no input or --diagnostics"};
    } else if (options.channel != 0 || options.from || options.to) {
        return UsageError{"--channel, --from and --to go with --query"};
    }
    return options;
}

// Output gathered in a buffer and written in large blocks; remembers the first write error.
class Output {
public:
    explicit Output(std::FILE* file) : file_(file) { buffer_.reserve(capacity + 4096); }

    std::string& buffer() { return buffer_; }
    void flushIfFull()
    {
        if (buffer_.size() >= capacity) flush();
    }
    bool flush()
    {
        // A signal that ends a stream's input may interrupt a write to a slow reader: the write goes on.
        std::size_t written = 0;
        while (written < buffer_.size()) {
            errno = 0;
            written += std::fwrite(buffer_.data() + written, 1, buffer_.size() - written, file_);
            if (written < buffer_.size() && !interrupted()) break;
        }
        if (written < buffer_.size() && error_ == 0) error_ = errno != 0 ? errno : EIO;
        buffer_.clear();
        for (;;) {
            errno = 0;
            if (std::fflush(file_) == 0 || !interrupted()) break;
        }
        if (std::ferror(file_) && error_ == 0) error_ = errno != 0 ? errno : EIO;
        return error_ == 0;
    }
    int error() const { return error_; }

private:
    // Whether the last write failed only for a signal; the stream's error is then cleared for another try.
    bool interrupted()
    {
        if (errno != EINTR) return false;
        std::clearerr(file_);
        return true;
    }

    static constexpr std::size_t capacity = 1 << 16;
    std::FILE* file_;
    std::string buffer_;
    int error_ = 0;
};

void report(std::FILE* err, std::string_view message)
{
    std::fprintf(err, "%.*s: %.*s\n", static_cast<int>(program.size()), program.data(),
                 static_cast<int>(message.size()), message.data());
}

// The handler that writes each line's diagnostic entry.
StreamDecoder::EntryHandler entryWriter(Output& output)
{
    return [&output](std::string_view piece, bool entryEnds) {
        output.buffer().append(piece);
        if (entryEnds) output.buffer() += '\n';
        output.flushIfFull();
    };
}

// The sink that writes each frame in the chosen format.
Station::FrameSink frameWriter(const Options& options, Output& output)
{
    return [&output, &options](const HeardFrame& heard) {
        const NumberedFrame& row = heard.row;
        if (options.validOnly && (row.frame.anyUnrecognised() || row.frame.modeUnread())) return;
        if (options.format == Format::Csv) {
            appendCsvRow(output.buffer(), row);
        } else {
            appendJsonLine(output.buffer(), row);
        }
        output.flushIfFull();
    };
}

// With --forward-dry-run: each frame a telemetry server would get, as the form it would be sent as, on standard
// error (standard output keeps its CSV or JSON).
Station::FrameSink dryRunForwarder(const Options& options, std::FILE* err)
{
    SidsStation station{options.station.value_or(""), options.noradId.value_or(""), options.location->first,
                        options.location->second};
    return [&options, err, station](const HeardFrame& heard) {
        if (!forwardable(heard)) return;
        const std::string form = sidsForm(heard, station);
        for (const std::string& url : options.forward)
            std::fprintf(err, "would POST to %s: %s\n", quotedName(url).c_str(), form.c_str());
        std::fflush(err);
    };
}

// Frames on their way to telemetry servers: each exact frame with its UTC time goes into each server's outbox on
// the local disk as it is decoded, and the sinks' threads send them from there. At the end the frames still
// waiting get a bounded time; those left are named, stay in the outbox, and make the exit status 1, as a frame a
// server refused does.
class ForwardWriter {
public:
    static constexpr double finishSeconds = 10;

    ForwardWriter(const Options& options, std::FILE* err) : err_(err)
    {
        if (options.forward.empty() || options.forwardDryRun) return;
        const SidsStation station{options.station.value_or(""), options.noradId.value_or(""), options.location->first,
                                  options.location->second};
        for (const std::string& url : options.forward) {
            try {
                sinks_.push_back(std::make_unique<ForwardSink>(url, station, [err](const std::string& message) {
                    report(err, message);
                    std::fflush(err);
                }));
            } catch (const OutboxError& error) {
                report(err, std::string(error.what()) + "; the frames are written all the same");
                failed_ = true;
            }
        }
    }
    ~ForwardWriter() { finish(); }
    ForwardWriter(const ForwardWriter&) = delete;
    ForwardWriter& operator=(const ForwardWriter&) = delete;

    Station::FrameSink sink()
    {
        return [this](const HeardFrame& heard) {
            if (!forwardable(heard)) return;
            const ArchivedFrame frame = archivedFrame(heard);
            for (const auto& sink : sinks_) {
                try {
                    sink->add(frame);
                } catch (const OutboxError& error) {
                    report(err_, error.what());
                    failed_ = true;
                }
            }
        };
    }
    void finish()
    {
        for (const auto& sink : sinks_)
            if (sink->finish(finishSeconds) > 0 || sink->refused() > 0) failed_ = true;
        sinks_.clear();
    }
    bool failed() const { return failed_; }

private:
    std::FILE* err_;
    std::vector<std::unique_ptr<ForwardSink>> sinks_;
    bool failed_ = false;
};

// Frames on their way into the archive: each goes into the archive's outbox on the local disk as it is decoded,
// and the sink's thread stores it from there, however long the archive's server takes or stays away. Decoding and
// output never wait for it. At the end the frames still waiting get a bounded time (finishSeconds) to be stored;
// those left are named, stay in the outbox for the next run, and make the exit status 1.
class ArchiveWriter {
public:
    static constexpr double finishSeconds = 10;

    ArchiveWriter(const Options& options, std::FILE* err) : err_(err)
    {
        if (!options.archive) return;
        try {
            sink_ = std::make_unique<ArchiveSink>(*options.archive, [err](const std::string& message) {
                report(err, message);
                std::fflush(err);
            });
        } catch (const ArchiveError& error) {
            fail(error.what());
        } catch (const OutboxError& error) {
            fail(error.what());
        }
    }
    ~ArchiveWriter() { finish(); }
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;

    void add(const HeardFrame& heard)
    {
        if (!sink_) return;
        try {
            sink_->add(archivedFrame(heard));
        } catch (const OutboxError& error) {
            fail(error.what());
        }
    }
    // Gives the frames waiting their last chance to be stored.
    void finish()
    {
        if (sink_ && sink_->finish(finishSeconds) > 0) failed_ = true;
        sink_.reset();
    }
    bool failed() const { return failed_; }
    // The sink for the station: a frame goes to the outbox on the disk before the writers after it see it, so
    // that a frame written to the output is never one that a kill -9 right after could keep from the archive.
    Station::FrameSink sink()
    {
        return [this](const HeardFrame& heard) { add(heard); };
    }

private:
    void fail(const std::string& message)
    {
        report(err_, message + "; the frames are written all the same");
        sink_.reset();
        failed_ = true;
    }

    std::FILE* err_;
    std::unique_ptr<ArchiveSink> sink_;
    bool failed_ = false;
};

// A text as a CSV field: quoted, its quotes doubled, where it holds a comma, a quote or a line end.
void appendCsvField(std::string& out, std::string_view text)
{
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += text;
        return;
    }
    out += '"';
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

// Prints a channel's values from the archive as CSV.
int queryCommand(const Options& options, std::FILE* out, std::FILE* err)
{
    std::vector<ChannelPoint> points;
    try {
        // A server that stops answering fails the query after statementSeconds instead of holding it for ever.
        ArchiveWatchdog watchdog(ArchiveSink::Settings{}.statementSeconds);
        watchdog.arm();
        Archive archive(*options.archive, watchdog.connected(), true);  // a typo makes no archive
        // Times print to the millisecond: a frame whose time prints as --from or --to is in the range.
        points = archive.query(options.channel, options.from ? *options.from - 0.0005 : -1e18,
                               options.to ? *options.to + 0.0005 : 1e18, options.station);
        watchdog.disarm();
    } catch (const ArchiveError& error) {
        report(err, error.what());
        return 1;
    }
    Output output(out);
    output.buffer().append("time,station,channel,value\n");
    const std::string channel = std::to_string(options.channel);
    for (const ChannelPoint& point : points) {
        appendIsoTime(output.buffer(), point.utc);
        output.buffer() += ',';
        appendCsvField(output.buffer(), point.station);
        output.buffer() += ',';
        output.buffer() += channel;
        output.buffer() += ',';
        appendNumber(output.buffer(), point.value);
        output.buffer() += '\n';
        output.flushIfFull();
    }
    if (!output.flush()) {
        report(err, std::string("cannot write output: ") + std::strerror(output.error()));
        return 1;
    }
    return 0;
}

// Stores the frames of a CSV export in the archive and says how many.
int importCommand(const Options& options, std::FILE* out, std::FILE* err)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(options.import->c_str(), "rb"), std::fclose);
    if (!in) {
        report(err, "cannot read " + quotedName(*options.import) + ": " + std::strerror(errno));
        return 1;
    }
    std::size_t rows = 0, stored = 0, skipped = 0, tooLong = 0;
    std::vector<ArchivedFrame> batch;
    std::string line;
    // A frame row is some 200 bytes: a longer line is not one, and is not held in memory.
    constexpr std::size_t longestLine = 4096;
    try {
        // A server that stops answering fails the import after statementSeconds instead of holding it for ever.
        ArchiveWatchdog watchdog(ArchiveSink::Settings{}.statementSeconds);
        watchdog.arm();
        Archive archive(*options.archive, watchdog.connected());
        watchdog.disarm();
        const auto store = [&] {
            watchdog.arm();
            stored += archive.store(batch);
            watchdog.disarm();
            batch.clear();
        };
        for (int c = 0; c != EOF;) {
            line.clear();
            bool cut = false;
            // Lines end with LF, CR LF or a lone CR, as the text decoder reads them.
            while ((c = std::getc(in.get())) != EOF && c != '\n' && c != '\r') {
                if (line.size() < longestLine) {
                    line += static_cast<char>(c);
                } else {
                    cut = true;
                }
            }
            if (c == '\r') {
                const int next = std::getc(in.get());
                if (next != '\n' && next != EOF) std::ungetc(next, in.get());
            }
            if (cut) {
                ++skipped;
                ++tooLong;
                continue;
            }
            if (line.empty() || line.starts_with("kind,")) continue;  // empty lines and headers
            std::optional<ArchivedFrame> frame = archivedFrameFromCsv(line);
            if (!frame) {
                ++skipped;
                continue;
            }
            frame->source = *options.import;
            frame->station = options.station.value_or("");
            batch.push_back(std::move(*frame));
            ++rows;
            if (batch.size() >= 1000) store();
        }
        if (std::ferror(in.get())) {
            report(err, "cannot read " + quotedName(*options.import) + ": " + std::strerror(errno));
            return 1;
        }
        store();
    } catch (const ArchiveError& error) {
        report(err, error.what());
        return 1;
    }
    Output output(out);
    output.buffer() =
        counted(rows, "frame") + " read, " + std::to_string(stored) + " of them new; " + counted(skipped, "line") +
        (skipped == 1 ? " was" : " were") + " not frame rows" +
        (tooLong > 0 ? " (" + std::to_string(tooLong) + " longer than " + std::to_string(longestLine) + " bytes)"
                     : "") +
        "\n";
    if (!output.flush()) {
        report(err, std::string("cannot write output: ") + std::strerror(output.error()));
        return 1;
    }
    return 0;
}

// Set by SIGINT and SIGTERM while a stream is decoded: the input ends there.
volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int)
{
    stopRequested = 1;
}

// While it lives, SIGINT and SIGTERM end the input instead of the program (a read they interrupt comes back at
// once); their former handling comes back after.
class StopOnSignals {
public:
    StopOnSignals()
    {
        stopRequested = 0;
        struct sigaction action {};
        action.sa_handler = requestStop;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &formerInt_);
        sigaction(SIGTERM, &action, &formerTerm_);
    }
    ~StopOnSignals()
    {
        sigaction(SIGINT, &formerInt_, nullptr);
        sigaction(SIGTERM, &formerTerm_, nullptr);
    }
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;

private:
    struct sigaction formerInt_ {};
    struct sigaction formerTerm_ {};
};

// A stream that ends once a stop is asked for, as at its end: what it already holds (a pipe's buffer) is read
// without waiting for more, all that was heard is decoded, and nothing is missing.
class StoppableReader final : public morse::AudioReader {
public:
    StoppableReader(std::unique_ptr<morse::AudioReader> reader, int descriptor)
        : reader_(std::move(reader)), fd_(descriptor)
    {
    }
    const morse::AudioFormat& format() const override { return reader_->format(); }
    std::size_t read(std::vector<float>& out, std::size_t maxFrames) override
    {
        if (stopRequested != 0 && !draining_) {
            draining_ = true;
            if (fd_ >= 0) fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
            // A source faster than the decoding (a file, /dev/urandom) always holds more: no more than
            // drainSeconds of it, which decode in a fraction of a second.
            drainLeft_ = static_cast<std::size_t>(drainSeconds * format().sampleRate);
        }
        if (draining_) {
            if (drainLeft_ == 0) return 0;
            maxFrames = std::min(maxFrames, drainLeft_);
        }
        const std::size_t got = reader_->read(out, maxFrames);
        if (draining_) drainLeft_ -= std::min(drainLeft_, got);
        if (got > 0 && !firstHeard_) {
            // What was read, and what still waits in a pipe (a recorder started before the decoder), was heard
            // before now.
            double waiting = 0;
            struct stat status {};
            int bytes = 0;
            if (fd_ >= 0 && fstat(fd_, &status) == 0 && S_ISFIFO(status.st_mode) && ioctl(fd_, FIONREAD, &bytes) == 0)
                waiting = bytes / std::max(1.0, format().bitsPerSample / 8.0 * format().channels);
            firstHeard_ = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() -
                          (static_cast<double>(got) + waiting) / format().sampleRate;
        }
        return got;
    }
    const std::string& problem() const override { return draining_ ? none_ : reader_->problem(); }
    // The UTC time the stream's first sample was heard, by the clock, once it has been.
    std::optional<double> firstHeard() const { return firstHeard_; }

private:
    static constexpr double drainSeconds = 20;

    std::unique_ptr<morse::AudioReader> reader_;
    int fd_;
    bool draining_ = false;
    std::size_t drainLeft_ = 0;  // frames still read after a stop
    std::optional<double> firstHeard_;
    std::string none_;
};

// Decodes a recording: Morse to text, then the text's frames, each with the time its line began. Every
// frame decoded before a cut in the recording is written before the message that says where it ends.
int decodeRecordingCommand(const Options& options, std::FILE* in, std::FILE* out, std::FILE* err)
{
    Output output(out);
    std::string problem;
    std::unique_ptr<ArchiveWriter> archive;
    std::unique_ptr<ForwardWriter> forward;
    try {
        const bool fromStdin = !options.file || *options.file == "-";
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> opened(nullptr, std::fclose);
        if (options.raw && !fromStdin) {
            opened.reset(std::fopen(options.file->c_str(), "rb"));
            if (!opened)
                throw morse::AudioError("cannot open " + quotedName(*options.file) + ": " + std::strerror(errno));
        }
        const std::string name = fromStdin ? std::string("standard input") : *options.file;
        const int channels = std::max(1, options.channels);
        // A stream is decoded as it comes, until it ends or a signal ends it.
        const bool stream = fromStdin || options.raw || options.udp;
        std::optional<StopOnSignals> stopOnSignals;
        if (stream) stopOnSignals.emplace();
        std::unique_ptr<morse::AudioReader> reader;
        int descriptor = -1;  // what a stream's reads wait on
        if (options.udp) {
            auto udp =
                std::make_unique<morse::UdpAudio>(*options.udp, options.rate != 0 ? options.rate : 48000, channels);
            descriptor = udp->descriptor();
            report(err, "listening for UDP audio on " + udp->listening());
            std::fflush(err);
            reader = std::move(udp);
        } else if (options.raw) {
            std::FILE* source = fromStdin ? in : opened.get();
            reader = morse::openRawStream(source, name, *options.raw, options.rate, channels);
            descriptor = fileno(source);
        } else if (fromStdin) {
            reader = morse::openRecordingStream(in, name);
            descriptor = fileno(in);
        } else {
            reader = morse::openRecording(*options.file);
        }
        StoppableReader* live = nullptr;  // a stream timed by the clock
        if (stream) {
            auto stoppable = std::make_unique<StoppableReader>(std::move(reader), descriptor);
            // Live input: UDP, or a pipe or device on standard input (a file redirected to it is a recording).
            struct stat status {};
            const bool piped = (fromStdin || options.raw) && descriptor >= 0 && fstat(descriptor, &status) == 0 &&
                               !S_ISREG(status.st_mode);
            if (options.udp || piped) live = stoppable.get();
            reader = std::move(stoppable);
        }
        // When the recording began, in UTC, where that is known.
        std::optional<double> start = options.startTime;
        if (!start && !live && options.file && !fromStdin) {
            start = timeInFileName(*options.file);
            if (start && *start < 0) {
                // The year 0000 of a recorder with no clock: no time of day is better than a wrong one.
                report(err, quotedName(*options.file) +
                                ": the time its name gives is before 1970 and is not used; the frames are timed in "
                                "seconds into the recording");
                std::fflush(err);
                start.reset();
            }
        }
        if (!options.text && !options.diagnostics && options.format == Format::Csv)
            output.buffer().append(csvHeaderWithTime);
        if (stream) output.flush();  // the header, before a stream's first frame may be long in coming
        StreamDecoder::EntryHandler onEntry;
        if (options.diagnostics) onEntry = entryWriter(output);
        const std::string source = options.udp ? "UDP " + *options.udp : name;
        archive = std::make_unique<ArchiveWriter>(options, err);
        forward = std::make_unique<ForwardWriter>(options, err);
        Station station(options.station.value_or(""), onEntry);
        if (!options.diagnostics) {
            station.subscribe(archive->sink());  // the outboxes first
            station.subscribe(forward->sink());
            station.subscribe(frameWriter(options, output));
            if (options.forwardDryRun) station.subscribe(dryRunForwarder(options, err));
        }
        const morse::RecordingEnd end = morse::decodeRecording(
            *reader, options.tone,
            [&](const morse::SignalLine& line) {
                if (options.text) {
                    // Each signal's text with its tone, so that the signals in the passband can be told apart.
                    char tone[32];
                    std::snprintf(tone, sizeof tone, "%4.0f Hz  ", line.toneHz);
                    output.buffer().append(tone);
                    output.buffer().append(line.text);
                    output.buffer() += '\n';
                } else {
                    if (!options.startTime && live && live->firstHeard()) start = live->firstHeard();
                    station.heard(line, start ? std::optional<double>(*start + line.time) : std::nullopt, source);
                }
                // Each line goes out the moment it is decoded, and into the archive: a stream may run for hours.
                output.flush();
            },
            [&output](double) { return output.error() == 0; });  // a write error stops the decoding
        station.finish();
        problem = end.problem;
    } catch (const morse::AudioError& error) {
        problem = error.what();
    } catch (const std::runtime_error& error) {
        problem = error.what();
    }
    if (archive) archive->finish();
    if (forward) forward->finish();
    if (!output.flush()) {
        report(err, std::string("cannot write output: ") + std::strerror(output.error()));
        return 1;
    }
    if (!problem.empty()) {
        report(err, problem);
        return 1;
    }
    return (archive && archive->failed()) || (forward && forward->failed()) ? 1 : 0;
}

}  // namespace

int decodeCommand(std::span<const char* const> args, std::FILE* in, std::FILE* out, std::FILE* err)
{
    auto parsed = parseOptions(args);
    if (auto* usage = std::get_if<UsageError>(&parsed)) {
        report(err, usage->message);
        std::fprintf(err, "Try '%s --help' for more information.\n", program.data());
        return 2;
    }
    const Options& options = std::get<Options>(parsed);
    if (options.help || options.version) {
        Output output(out);
        output.buffer() = options.help ? std::string(usageText) : std::string(program) + " " + QUALT1_VERSION + "\n";
        if (!output.flush()) {
            report(err, std::string("cannot write output: ") + std::strerror(output.error()));
            return 1;
        }
        return 0;
    }

    if (options.query) return queryCommand(options, out, err);
    if (options.import) return importCommand(options, out, err);
    if (options.audio || options.raw || options.udp) return decodeRecordingCommand(options, in, out, err);

    const bool fromStdin = !options.file || *options.file == "-";
    const std::string inputName = fromStdin ? "standard input" : quotedName(*options.file);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> opened(nullptr, std::fclose);
    if (!fromStdin) {
        opened.reset(std::fopen(options.file->c_str(), "rb"));
        if (!opened) {
            report(err, "cannot read " + inputName + ": " + std::strerror(errno));
            return 1;
        }
    }
    std::FILE* input = fromStdin ? in : opened.get();

    Output output(out);
    ArchiveWriter archive(options, err);
    ForwardWriter forward(options, err);  // text is not forwarded; frames left by an earlier run are
    const std::string source = fromStdin ? "standard input" : *options.file;
    Station station(options.station.value_or(""),
                    options.diagnostics ? entryWriter(output) : StreamDecoder::EntryHandler());
    if (!options.diagnostics) {
        if (options.format == Format::Csv) output.buffer().append(csvHeader);
        station.subscribe(archive.sink());  // the archive's outbox first
        station.subscribe(frameWriter(options, output));
        if (options.forwardDryRun) station.subscribe(dryRunForwarder(options, err));
    }

    std::vector<char> chunk(1 << 16);
    try {
        // Reading stops at the first write error: the rest of the input could only be thrown away.
        while (output.error() == 0) {
            const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), input);
            if (got > 0) station.read({chunk.data(), got}, source);
            if (got < chunk.size()) break;
        }
        if (std::ferror(input)) {
            const int readError = errno;
            output.flush();
            report(err, "cannot read " + inputName + ": " + std::strerror(readError != 0 ? readError : EIO));
            return 1;
        }
        station.finish();
    } catch (const std::runtime_error& error) {
        output.flush();
        report(err, error.what());
        return 1;
    }
    archive.finish();
    forward.finish();
    if (!output.flush()) {
        report(err, std::string("cannot write output: ") + std::strerror(output.error()));
        return 1;
    }
    return archive.failed() || forward.failed() ? 1 : 0;
}

}  // namespace qualt1
