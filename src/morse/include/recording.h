#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio_reader.h"
#include "receiver.h"
#include "skimmer.h"

namespace qualt1::morse {

// Where a recording's samples come from: appends up to maxFrames mono samples in -1..1 to out and returns how
// many; 0 at the end.
using SampleSource = std::function<std::size_t(std::vector<float>& out, std::size_t maxFrames)>;

// How the decoding of a recording ended.
struct RecordingEnd {
    bool cancelled = false;
    std::string problem;  // why not all of the recording could be read; empty when it all was
};

// Where the lines of a recording go, each with its time and the tone of the signal that sent it.
using SignalLineHandler = std::function<void(const SignalLine& line)>;

// Sees the receiver after each block of samples (its waterfall's rows, the tones it follows, the beacon's), and
// once more, with last set, when the recording has ended.
using BlockWatcher = std::function<void(Receiver& receiver, bool last)>;

// The recording pipeline: samples to a receiver, whose skimmer reads every keyed signal in the passband (or only
// the one on toneHz, when it is not 0), each line handed to onLine as its transmission ends; progress gets the part
// of totalFrames done (0 while it is 0) and returns false to cancel at once; watch, when given, sees the receiver,
// which then has a waterfall. Everything else that decodes a recording goes through here.
RecordingEnd decodeSamples(const SampleSource& source, int sampleRate, std::uint64_t totalFrames, double toneHz,
                           const SignalLineHandler& onLine, const std::function<bool(double)>& progress = {},
                           const BlockWatcher& watch = {});

// Decodes the recording that reader reads, block by block: Morse to symbols to lines, each line handed to
// onLine as its transmission ends. progress gets the part done (0 to 1; 0 while the length is unknown) and
// returns false to cancel at once. A recording that ends early still gives every line decoded before the cut: the
// lines come first, then the end says what went wrong. Throws AudioError only from reading the header.
RecordingEnd decodeRecording(AudioReader& reader, double toneHz, const SignalLineHandler& onLine,
                             const std::function<bool(double)>& progress = {}, const BlockWatcher& watch = {});

// The text of a recording file, one line per transmission, and how its decoding ended (when cancelled, the
// text is what was decoded so far, without the transmission under way). Throws AudioError when the file cannot be
// opened or its header read.
struct RecordingText {
    std::string text;
    RecordingEnd end;
};
// seen, when given, sees each line as it is decoded, and watch each block of samples.
RecordingText decodeRecordingFile(const std::filesystem::path& file, const std::function<bool(double)>& progress = {},
                                  double toneHz = 0, const SignalLineHandler& seen = {},
                                  const BlockWatcher& watch = {});

}  // namespace qualt1::morse
