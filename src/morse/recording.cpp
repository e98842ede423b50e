/*
 * Runs audio through a receiver block by block, from a source of samples, an open reader or a
 * file, each way in building on the one before. Lines go to the handler as they finish, and what
 * is still open at the end is flushed only if the run was not cancelled.
 */
#include "recording.h"

#include <algorithm>

#include "beacon_format.h"
#include "wav_reader.h"

namespace qualt1::morse {

// The line handler must be set, since it is called unchecked; progress and watch may be empty.
RecordingEnd decodeSamples(const SampleSource& source, int sampleRate, std::uint64_t totalFrames, double toneHz,
                           const SignalLineHandler& onLine, const std::function<bool(double)>& progress,
                           const BlockWatcher& watch)
{
    Receiver receiver(sampleRate, toneHz, static_cast<bool>(watch));
    std::vector<float> block;
    // A tenth of a second at a time: a live stream's lines come out soon after its transmissions end.
    const auto blockFrames = static_cast<std::size_t>(std::max(1, sampleRate / 10));
    const auto total = static_cast<double>(totalFrames);
    std::uint64_t done = 0;
    RecordingEnd end;
    for (;;) {
        block.clear();
        const std::size_t got = source(block, blockFrames);
        if (got == 0) break;
        receiver.process(block.data(), block.size());
        if (watch) watch(receiver, false);
        for (const SignalLine& line : receiver.takeLines()) onLine(line);
        done += got;
        // With a total of 0 the share reported stays at 0; otherwise it is capped at 1, should the
        // source give more than announced. A cancel takes effect after this block, whose lines
        // have already been given.
        if (progress && !progress(total > 0 ? std::min(1.0, static_cast<double>(done) / total) : 0.0)) {
            end.cancelled = true;
            break;
        }
    }
    if (!end.cancelled) {
        // What was heard up to a cut is decoded like a recording that ends there.
        receiver.finish();
        for (const SignalLine& line : receiver.takeLines()) onLine(line);
    }
    // The watcher gets this last call after a cancel too.
    if (watch) watch(receiver, true);
    return end;
}

RecordingEnd decodeRecording(AudioReader& reader, double toneHz, const SignalLineHandler& onLine,
                             const std::function<bool(double)>& progress, const BlockWatcher& watch)
{
    RecordingEnd end =
        decodeSamples([&reader](std::vector<float>& out, std::size_t most) { return reader.read(out, most); },
                      reader.format().sampleRate, reader.format().frames, toneHz, onLine, progress, watch);
    // After a cancel the reader is not asked for a problem.
    if (!end.cancelled) end.problem = reader.problem();
    return end;
}

RecordingText decodeRecordingFile(const std::filesystem::path& file, const std::function<bool(double)>& progress,
                                  double toneHz, const SignalLineHandler& seen, const BlockWatcher& watch)
{
    const std::unique_ptr<AudioReader> reader = openRecording(file);
    RecordingText result;
    result.end = decodeRecording(
        *reader, toneHz,
        [&result, &seen](const SignalLine& line) {
            // The text grows whether or not a handler is given, and lines from before a cancel
            // stay in it.
            result.text += line.text;
            result.text += '\n';
            if (seen) seen(line);
        },
        progress, watch);
    return result;
}

}  // namespace qualt1::morse
