#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive.h"
#include "archive_sink.h"
#include "command_output.h"
#include "commands.h"
#include "frame_format.h"
#include "quoted_name.h"
#include "utc_time.h"

namespace qualt1::cli {
namespace {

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

}  // namespace

// Prints a channel's values from the archive as CSV.
int queryCommand(const Options& options, std::FILE* out, std::FILE* err)
{
    std::vector<ChannelPoint> points;
    try {
        // A server that stops answering fails the query after statementSeconds instead of holding it for ever.
        ArchiveWatchdog watchdog(ArchiveSink::Settings{}.statementSeconds);
        watchdog.connecting(*options.archive);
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
        watchdog.connecting(*options.archive);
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
        (skipped == 1 ? " was not a frame row" : " were not frame rows") +
        (tooLong > 0 ? " (" + std::to_string(tooLong) + " longer than " + std::to_string(longestLine) + " bytes)"
                     : "") +
        "\n";
    if (!output.flush()) {
        report(err, std::string("cannot write output: ") + std::strerror(output.error()));
        return 1;
    }
    return 0;
}

}  // namespace qualt1::cli
