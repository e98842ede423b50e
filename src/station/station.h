#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame_format.h"
#include "skimmer.h"
#include "stream_decoder.h"

namespace qualt1 {

// Where a heard frame came from: decoded from audio by this program, or text a person typed, pasted or saved.
enum class Origin { Audio, Text };

// A frame as a station received it: the frame itself (its kind, mode and pair indices, as the frame reader read
// them, with its number and line), and what is known of how it was heard. Valid for the sink's call only.
struct HeardFrame {
    NumberedFrame row;
    std::optional<double> utc;            // the UTC time its transmission began (seconds since 1970), where known
    std::optional<double> toneHz, snrDb;  // the tone it was heard on and its signal-to-noise ratio (audio only)
    const std::string& source;            // a recording's file name, "UDP 7355", "standard input", "pasted text"
    const std::string& station;           // the station that received it (empty when not set)
    Origin origin;
};

// What a station hears, turned into frames once, in one place, and handed to every sink subscribed: the batch
// decoder's CSV or JSON writer, the archive's outbox, the window's lists. Audio gives decoded lines with their
// times, tones and signal-to-noise ratios (heard()); text comes in chunks of any size (read()). Each line is read
// by the frame reader exactly once; nothing after it reads text again. The diagnostic entries of the lines go to
// `entries` when it is given.
class Station {
public:
    using FrameSink = std::function<void(const HeardFrame&)>;

    explicit Station(std::string name, StreamDecoder::EntryHandler entries = {});
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    void subscribe(FrameSink sink) { sinks_.push_back(std::move(sink)); }
    const std::string& name() const { return name_; }

    // A line the Morse decoder read from audio from `source`. utc: the UTC time the line's first character began,
    // where it is known; otherwise the frames are timed by line.time, seconds into the audio, to the millisecond.
    void heard(const morse::SignalLine& line, std::optional<double> utc, std::string_view source);
    // A chunk of text from `source`: its lines end with LF, CR LF or a lone CR; a line may go on in the next chunk.
    // Its frames have no time. Throws std::runtime_error as StreamDecoder::feed does.
    void read(std::string_view chunk, std::string_view source);
    // Ends the last line of text, which may not have ended yet.
    void finish();

private:
    void handOn(const NumberedFrame& row);

    std::string name_;
    std::vector<FrameSink> sinks_;
    StreamDecoder decoder_;
    // What is known of the lines being read.
    std::string source_;
    std::optional<double> utc_, toneHz_, snrDb_;
    Origin origin_ = Origin::Text;
};

}  // namespace qualt1
