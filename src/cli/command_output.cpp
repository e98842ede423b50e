/*
 * Builds the callbacks that turn decoded entries and frames into text, appended to a shared Output
 * buffer or, for a dry run, printed to the error stream. The buffering callbacks flush only when
 * the buffer is full, so the caller must flush once more at the end. They refer to the caller's
 * options and Output, which must outlive them.
 */
#include "command_output.h"

#include <cstdio>

#include "frame_format.h"
#include "quoted_name.h"
#include "sids_form.h"

namespace qualt1::cli {

void report(std::FILE* err, std::string_view message)
{
    // A string_view need not end in a null character, so each length is passed as the precision.
    std::fprintf(err, "%.*s: %.*s\n", static_cast<int>(program.size()), program.data(),
                 static_cast<int>(message.size()), message.data());
}

StreamDecoder::EntryHandler entryWriter(Output& output)
{
    return [&output](std::string_view piece, bool entryEnds) {
        output.buffer().append(piece);
        if (entryEnds) output.buffer() += '\n';
        output.flushIfFull();
    };
}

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

Station::FrameSink dryRunForwarder(const Options& options, std::FILE* err)
{
    // Needs options.location to hold a value. The sink keeps its own copy of this local.
    SidsStation station{options.station.value_or(""), options.noradId.value_or(""), options.location->first,
                        options.location->second};
    return [&options, err, station](const HeardFrame& heard) {
        if (!forwardable(heard)) return;
        const std::string form = sidsForm(heard, station);
        for (const std::string& url : options.forward)
            std::fprintf(err, "would POST to %s: %s\n", quotedName(shownUrl(url)).c_str(), form.c_str());
        std::fflush(err);
    };
}

std::string textOutputLine(const morse::SignalLine& line)
{
    char tone[32];
    // Padded to four places so that texts line up: 702.6 becomes " 703 Hz  ".
    std::snprintf(tone, sizeof tone, "%4.0f Hz  ", line.toneHz);
    return tone + line.text + '\n';
}

}  // namespace qualt1::cli
