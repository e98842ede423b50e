// One pass heard by several receivers (--audio ... --diversity): the channels of one recording, or recordings of
// the same pass whose names give their start times. Each receiver is decoded alone, on a thread of its own, and
// the channels of one recording also combined sample by sample (ChannelCombiner) as one receiver more; their
// lines, timed from the earliest start, are combined into one reception (each transmission once, each character
// as the receivers that read it surely agree), which goes to the station and its sinks as one recording's lines do.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio_reader.h"
#include "command_output.h"
#include "commands.h"
#include "diversity.h"
#include "frame_format.h"
#include "quoted_name.h"
#include "recording.h"
#include "station.h"
#include "stop_signals.h"
#include "utc_time.h"

namespace qualt1::cli {
namespace {

constexpr int mixed = -1, combined = -2;

// One receiver: a recording, one channel of it, or its channels combined before they are decoded.
struct Receiver {
    explicit Receiver(std::string recording, int its = mixed, int count = 1)
        : file(std::move(recording)), channel(its), channels(count)
    {
    }
    std::string file;
    int channel = mixed;  // a channel, the channels mixed, or combined
    int channels = 1;     // the recording's, for its channels combined
    double offset = 0;    // seconds from the earliest receiver's start to this one's
    std::vector<morse::SignalLine> lines;
    std::string problem;
};

// A recording's channels read side by side and combined (ChannelCombiner) as the samples of one receiver more.
morse::RecordingEnd decodeCombined(const Receiver& receiver, double tone, const morse::SignalLineHandler& onLine)
{
    std::vector<std::unique_ptr<morse::AudioReader>> readers;
    for (int c = 0; c < receiver.channels; ++c) {
        readers.push_back(morse::openRecording(receiver.file));
        readers.back()->takeChannel(c);
    }
    const int rate = readers.front()->format().sampleRate;
    morse::ChannelCombiner combiner(rate, readers.size());
    std::vector<std::vector<float>> blocks(readers.size());
    std::vector<float> combinedSamples;  // what the combiner gave and the decoder has not taken yet
    bool ended = false;
    const morse::SampleSource source = [&](std::vector<float>& out, std::size_t most) -> std::size_t {
        // The combiner holds a moment back: read on until it gives samples, or the recording ends.
        while (combinedSamples.empty() && !ended) {
            std::size_t got = most;
            for (std::size_t c = 0; c < readers.size(); ++c) {
                blocks[c].clear();
                got = std::min(got, readers[c]->read(blocks[c], most));
            }
            if (got == 0) {
                ended = true;
                combiner.finish(combinedSamples);
            } else {
                combiner.process(blocks, combinedSamples);
            }
        }
        const std::size_t count = std::min(most, combinedSamples.size());
        out.insert(out.end(), combinedSamples.begin(), combinedSamples.begin() + static_cast<long>(count));
        combinedSamples.erase(combinedSamples.begin(), combinedSamples.begin() + static_cast<long>(count));
        return count;
    };
    morse::RecordingEnd end =
        morse::decodeSamples(source, rate, 0, tone, onLine, [](double) { return !stopRequested(); });
    for (const auto& reader : readers)
        if (!end.cancelled && end.problem.empty()) end.problem = reader->problem();
    return end;
}

void decode(Receiver& receiver, double tone)
{
    try {
        const auto onLine = [&receiver](const morse::SignalLine& line) { receiver.lines.push_back(line); };
        if (receiver.channel == combined) {
            // Only its frames, and only where the signal stands clear of the noise: what the combining does to the
            // noise is not vouched for as a channel's own audio is, and the channels give any other text themselves.
            const auto onFrame = [&receiver](const morse::SignalLine& line) {
                if (line.frame && line.snrDb.value_or(-100) >= morse::leastCombinedSnrDb)
                    receiver.lines.push_back(line);
            };
            receiver.problem = decodeCombined(receiver, tone, onFrame).problem;
        } else {
            const std::unique_ptr<morse::AudioReader> reader = morse::openRecording(receiver.file);
            reader->takeChannel(receiver.channel);
            const morse::RecordingEnd end =
                morse::decodeRecording(*reader, tone, onLine, [](double) { return !stopRequested(); });
            receiver.problem = end.problem;
        }
    } catch (const std::exception& error) {
        receiver.problem = error.what();
    }
    for (morse::SignalLine& line : receiver.lines) {
        line.time += receiver.offset;
        if (line.frame) {
            line.frame->time += receiver.offset;
            line.frame->lastTime += receiver.offset;
        }
    }
}

}  // namespace

int decodeDiversityCommand(const Options& options, std::FILE* out, std::FILE* err)
{
    const StopOnSignals stopOnSignals;
    std::vector<Receiver> receivers;
    std::optional<double> start = options.startTime;
    std::string source;
    if (options.inputs.size() == 1) {
        // The channels of one recording, each a receiver.
        const std::string& file = options.inputs.front();
        int channels = 0;
        try {
            channels = morse::openRecording(file)->format().channels;
        } catch (const std::exception& error) {
            report(err, error.what());
            return 1;
        }
        if (channels < 2) {
            report(err, quotedName(file) +
                            " has one channel: --diversity needs a channel for each receiver, or a recording of each");
            return 1;
        }
        for (int c = 0; c < channels; ++c) receivers.emplace_back(file, c);
        receivers.emplace_back(file, combined, channels);
        if (!start) {
            const RecordingStart named = recordingStart(file);
            if (!named.problem.empty())
                report(err, quotedName(file) + ": " + named.problem + "; the frames are timed in seconds into it");
            start = named.utc;
        }
        source = file;
    } else {
        // A recording for each receiver, lined up by the start times their names give.
        std::vector<double> starts;
        for (const std::string& file : options.inputs) {
            const RecordingStart named = recordingStart(file);
            if (!named.utc) {
                report(err, quotedName(file) + ": " +
                                (named.problem.empty() ? std::string("its name gives no start time") : named.problem) +
                                ", which --diversity needs to line the recordings up");
                return 1;
            }
            starts.push_back(*named.utc);
            receivers.emplace_back(file);
            source += (source.empty() ? "" : " + ") + file;
        }
        start = *std::min_element(starts.begin(), starts.end());
        for (std::size_t r = 0; r < receivers.size(); ++r) receivers[r].offset = starts[r] - *start;
    }
    {
        std::vector<std::jthread> workers;
        for (Receiver& receiver : receivers)
            workers.emplace_back([&receiver, &options] { decode(receiver, options.tone); });
    }
    bool failed = false;
    std::vector<std::vector<morse::SignalLine>> heard;
    std::vector<std::string> said;  // a recording's problem once, not once for each of its channels
    for (Receiver& receiver : receivers) {
        if (!receiver.problem.empty() && std::find(said.begin(), said.end(), receiver.problem) == said.end()) {
            report(err, receiver.problem);
            said.push_back(receiver.problem);
        }
        failed = failed || !receiver.problem.empty();
        heard.push_back(std::move(receiver.lines));
    }
    const std::vector<morse::SignalLine> lines = morse::combineReceivers(heard);

    Output output(out);
    ArchiveWriter archive(options, err);
    output.beforeWriting([&archive] { archive.commit(); });
    ForwardWriter forward(options, err);
    if (options.text) {
        for (const morse::SignalLine& line : lines) output.buffer().append(textOutputLine(line));
    } else {
        if (options.format == Format::Csv) output.buffer().append(csvHeaderWithTime);
        if (!start && !options.forward.empty() && !lines.empty())
            report(err, quotedName(source) + ": its name gives no start time, so its frames are not forwarded");
        Station station(options.station.value_or(""));
        station.subscribe(archive.sink());  // the outboxes first
        station.subscribe(forward.sink());
        station.subscribe(frameWriter(options, output));
        if (options.forwardDryRun) station.subscribe(dryRunForwarder(options, err));
        for (const morse::SignalLine& line : lines)
            station.heard(line, start ? std::optional<double>(*start + line.time) : std::nullopt, source);
    }
    archive.finish();
    forward.finish();
    if (!output.flush()) {
        report(err, std::string("cannot write output: ") + std::strerror(output.error()));
        return 1;
    }
    if (stopRequested()) {
        report(err, "stopped: the frames of the transmissions decoded before the stop are written");
        failed = true;
    }
    return failed || archive.failed() || forward.failed() ? 1 : 0;
}

}  // namespace qualt1::cli
