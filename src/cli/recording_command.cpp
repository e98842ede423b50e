#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include "audio_reader.h"
#include "command_output.h"
#include "commands.h"
#include "quoted_name.h"
#include "recording.h"
#include "station.h"
#include "stop_signals.h"
#include "utc_time.h"

namespace qualt1::cli {
namespace {

// A stream that ends once a stop is asked for, as at its end: what it already holds (a pipe's buffer) is read
// without waiting for more, all that was heard is decoded, and nothing is missing. Stops asked for before it was
// made of a stream taken whole first (OGG, FLAC) do not count: one that ended the taking leaves all that came to
// be decoded, and another stops that.
class StoppableReader final : public morse::AudioReader {
public:
    StoppableReader(std::unique_ptr<morse::AudioReader> reader, int descriptor, bool takenWhole)
        : reader_(std::move(reader)), fd_(descriptor), stopsBefore_(takenWhole ? stopsRequested() : 0)
    {
    }
    const morse::AudioFormat& format() const override { return reader_->format(); }
    std::size_t read(std::vector<float>& out, std::size_t maxFrames) override
    {
        if (stopsRequested() > stopsBefore_ && !draining_) {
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
        if (got > 0 && format().sampleRate > 0) {
            // What was read, and what still waits in a pipe (a recorder started before the decoder), was heard
            // before now: the last sample read was heard `waiting` before now.
            double waiting = 0;
            struct stat status {};
            int bytes = 0;
            if (fd_ >= 0 && fstat(fd_, &status) == 0 && S_ISFIFO(status.st_mode) && ioctl(fd_, FIONREAD, &bytes) == 0)
                waiting = bytes / std::max(1.0, format().bitsPerSample / 8.0 * format().channels);
            const double rate = format().sampleRate;
            const double first = static_cast<double>(framesRead_) / rate;
            framesRead_ += got;
            const double offset =
                std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() -
                (static_cast<double>(framesRead_) + waiting) / rate;
            // A stream that stalled (a recorder paused, a network that held the audio back) and then goes on was
            // heard that much later than its samples count: from this read's first sample on, the clock's
            // offset is the new one. A stream faster than real time (a file) keeps its first offset.
            if (steps_.empty() || offset > steps_.back().offset + stallSeconds) {
                steps_.push_back({first, offset});
            } else if (steps_.size() > 1 && offset < steps_.back().offset) {
                // A stall's step is the least that the reads after it show: audio held in a socket's buffer
                // while the decoder itself was held up counts as heard on time, once the decoder has caught up.
                steps_.back().offset = std::max(offset, steps_[steps_.size() - 2].offset);
            }
        }
        return got;
    }
    const std::string& problem() const override { return draining_ ? none_ : reader_->problem(); }
    // The UTC time the sample `second` seconds into the stream was heard, by the clock, once a sample has been.
    std::optional<double> heardAt(double second) const
    {
        if (steps_.empty()) return std::nullopt;
        auto step = std::upper_bound(steps_.begin(), steps_.end(), second,
                                     [](double at, const Step& s) { return at < s.from; });
        if (step != steps_.begin()) --step;
        return second + step->offset;
    }

private:
    static constexpr double drainSeconds = 20;

    std::unique_ptr<morse::AudioReader> reader_;
    int fd_;
    unsigned stopsBefore_;
    bool draining_ = false;
    std::size_t drainLeft_ = 0;  // frames still read after a stop
    // A stream's second `from` on was heard at UTC `from + offset`; a step for each stall.
    struct Step {
        double from, offset;
    };
    static constexpr double stallSeconds = 2;  // a read this much later than its samples is a stall
    std::vector<Step> steps_;
    std::uint64_t framesRead_ = 0;
    std::string none_;
};

}  // namespace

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
        morse::AudioSource wanted;
        wanted.file = options.file.value_or("");
        wanted.raw = options.raw;
        wanted.udp = options.udp;
        wanted.sampleRate = options.rate;
        wanted.channels = std::max(1, options.channels);
        wanted.stopAsked = stopRequested;  // a stream taken whole first (OGG, FLAC) ends where a stop comes
        wanted.notice = [err](const std::string& message) {
            report(err, message);
            std::fflush(err);
        };
        // A stream is decoded as it comes, until it ends or a signal ends it: the signals are caught before it
        // is opened, so that a read waiting on it ends at once.
        std::optional<StopOnSignals> stopOnSignals;
        if (fromStdin || options.raw || options.udp) stopOnSignals.emplace();
        morse::OpenedAudio opened = morse::openAudio(wanted, in);
        if (!opened.listening.empty()) {
            report(err, "listening for UDP audio on " + opened.listening);
            std::fflush(err);
        }
        const bool stream = opened.stream;
        std::unique_ptr<morse::AudioReader> reader = std::move(opened.reader);
        StoppableReader* live = nullptr;  // a stream timed by the clock
        if (stream) {
            auto stoppable = std::make_unique<StoppableReader>(std::move(reader), opened.descriptor, opened.takenWhole);
            if (opened.live) live = stoppable.get();
            reader = std::move(stoppable);
        }
        // When the recording began, in UTC, where that is known.
        std::optional<double> start = options.startTime;
        if (!start && !live && options.file && !fromStdin) {
            const RecordingStart named = recordingStart(*options.file);
            start = named.utc;
            if (!named.problem.empty()) {
                report(err, quotedName(*options.file) + ": " + named.problem +
                                "; the frames are timed in seconds into the recording");
                std::fflush(err);
            }
        }
        if (!options.text && !options.diagnostics && options.format == Format::Csv)
            output.buffer().append(csvHeaderWithTime);
        if (stream) output.flush();  // the header, before a stream's first frame may be long in coming
        StreamDecoder::EntryHandler onEntry;
        if (options.diagnostics) onEntry = entryWriter(output);
        const std::string& source = opened.name;
        archive = std::make_unique<ArchiveWriter>(options, err);
        output.beforeWriting([&archive] { archive->commit(); });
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
                    output.buffer().append(textOutputLine(line));
                } else {
                    std::optional<double> utc = start ? std::optional<double>(*start + line.time) : std::nullopt;
                    if (!options.startTime && live) utc = live->heardAt(line.time);
                    station.heard(line, utc, source);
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

}  // namespace qualt1::cli
