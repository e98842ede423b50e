/*
 * Runs the decoder once: arguments are parsed, and a usage error, help or version ends the run
 * before any input is opened. Recordings, streams and archive requests go to their own commands;
 * what remains is text, read here in chunks from a file or standard input. The chunks feed a
 * Station, whose sinks pass frames to the archive writer and the output buffer. Each flush of that
 * buffer commits the archive's pending frames first.
 */
#include "decode_command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "command_options.h"
#include "command_output.h"
#include "commands.h"
#include "quoted_name.h"
#include "station.h"

#ifndef QUALT1_VERSION
#define QUALT1_VERSION "unknown"
#endif

namespace qualt1 {

using namespace cli;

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

    // The first match wins, so the order matters: a diversity run takes precedence over a batch,
    // and both over a single recording.
    if (options.query) return queryCommand(options, out, err);
    if (options.import) return importCommand(options, out, err);
    if (options.diversity) return decodeDiversityCommand(options, out, err);
    if (options.batch) return decodeRecordingsCommand(options, out, err);
    if (options.audio || options.raw || options.udp) return decodeRecordingCommand(options, in, out, err);

    const bool fromStdin = !options.file || *options.file == "-";
    const std::string inputName = fromStdin ? "standard input" : quotedName(*options.file);
    // Closes only a file opened here; the caller's `in` is never owned.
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
    output.beforeWriting([&archive] { archive.commit(); });
    ForwardWriter forward(options, err);  // text is not forwarded; frames left by an earlier run are
    const std::string source = fromStdin ? "standard input" : *options.file;
    Station station(options.station.value_or(""),
                    options.diagnostics ? entryWriter(output) : StreamDecoder::EntryHandler());
    // With diagnostics no frame sink is subscribed, so the output holds entries alone and the
    // archive gets no frames.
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
            // fread gives less than a full chunk only at the end of input or on an error, which
            // ferror tells apart below.
            if (got < chunk.size()) break;
        }
        if (std::ferror(input)) {
            // Saved first, because flush() resets errno.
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
    // Finishing drops the archive's sink, so the commit that the last flush triggers has nothing
    // left to do.
    archive.finish();
    forward.finish();
    if (!output.flush()) {
        report(err, std::string("cannot write output: ") + std::strerror(output.error()));
        return 1;
    }
    return archive.failed() || forward.failed() ? 1 : 0;
}

}  // namespace qualt1
