#include "recording.h"

#include <algorithm>

#include "beacon_text.h"
#include "wav_reader.h"

namespace qualt1::morse {

void LineAssembler::add(const DecodedSymbol& symbol)
{
    if (symbol.character == '\n') {
        finish();
        return;
    }
    if (symbol.character == ' ') {
        if (!line_.empty() && line_.back() != ' ') line_ += ' ';
        return;
    }
    if (time_ < 0) time_ = symbol.time;
    line_ += symbol.character;
}

std::string withBeaconWordGaps(std::string_view line)
{
    std::string compact;
    for (const char c : line)
        if (c != ' ') compact += c;
    constexpr std::string_view marker = beacon::markerWithoutBlanks;
    std::size_t markers = 0;
    while (std::string_view(compact).substr(markers * marker.size()).starts_with(marker)) ++markers;
    const std::string_view frame = std::string_view(compact).substr(markers * marker.size());
    if (frame.size() != beacon::frameLength || beacon::kindLetters.find(frame[0]) == std::string_view::npos)
        return std::string(line);
    std::string spaced;
    for (std::size_t m = 0; m < markers; ++m) (spaced += beacon::marker) += ' ';
    spaced += frame.substr(0, 3);
    for (std::size_t at = 3; at < beacon::frameLength; at += 2) (spaced += ' ') += frame.substr(at, 2);
    return spaced;
}

void LineAssembler::finish()
{
    while (!line_.empty() && line_.back() == ' ') line_.pop_back();
    if (!line_.empty()) onLine_(withBeaconWordGaps(line_), time_);
    line_.clear();
    time_ = -1;
}

RecordingEnd decodeSamples(const SampleSource& source, int sampleRate, std::uint64_t totalFrames, double toneHz,
                           const SignalLineHandler& onLine, const std::function<bool(double)>& progress,
                           const BlockWatcher& watch)
{
    Skimmer skimmer({sampleRate, toneHz});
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
        skimmer.process(block.data(), block.size());
        if (watch) watch(block.data(), block.size(), skimmer);
        for (const SignalLine& line : skimmer.takeLines()) onLine(line);
        done += got;
        if (progress && !progress(total > 0 ? std::min(1.0, static_cast<double>(done) / total) : 0.0)) {
            end.cancelled = true;
            break;
        }
    }
    if (end.cancelled) return end;
    // What was heard up to a cut is decoded like a recording that ends there.
    skimmer.finish();
    for (const SignalLine& line : skimmer.takeLines()) onLine(line);
    return end;
}

RecordingEnd decodeRecording(AudioReader& reader, double toneHz, const SignalLineHandler& onLine,
                             const std::function<bool(double)>& progress, const BlockWatcher& watch)
{
    RecordingEnd end =
        decodeSamples([&reader](std::vector<float>& out, std::size_t most) { return reader.read(out, most); },
                      reader.format().sampleRate, reader.format().frames, toneHz, onLine, progress, watch);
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
            result.text += line.text;
            result.text += '\n';
            if (seen) seen(line);
        },
        progress, watch);
    return result;
}

}  // namespace qualt1::morse
