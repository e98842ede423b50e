#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "frame_store.h"

// The decode pass: the paste box's whole text through the normaliser and the frame reader into the store.
namespace qualt1 {

// The diagnostic entry of a normalised line: its length in characters, two blanks, the line.
using DiagnosticSink = std::function<void(std::string_view entry)>;

// One decode pass over the whole text: lines split at CR LF, each normalised, its diagnostic entry handed to
// the sink (if any), and each frame line counted and stored in the next record of its kind.
// How the window and the batch decoder read the same bytes alike: the paste box turns LF, CR LF and a lone
// CR all into paragraph ends, which boxTextToDecoderText writes as CR LF, so the window's text holds CR LF line
// ends only; StreamDecoder, for files and the window's CSV export, ends a line at LF, CR LF or a lone CR.
void decodetext(std::string_view text, FrameStore& store, const DiagnosticSink& sink = {});

// A line of the text as the decode pass read it.
struct ReadLine {
    std::string_view entry;      // its diagnostic entry
    std::string_view text;       // the normalised line
    std::size_t characters = 0;  // its length in characters
    bool nearlyAFrame = false;   // no frame line, but one misheard (see nearlyAFrame)
};
using LineSink = std::function<void(const ReadLine& line)>;

// The same pass, each line handed to the sink as read: for a display that also says which lines are frames
// misheard.
void decodetext(std::string_view text, FrameStore& store, const LineSink& sink);

}  // namespace qualt1
