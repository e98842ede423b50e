#pragma once

#include <QString>
#include <functional>
#include <string>
#include <string_view>

#include "decode_pass.h"
#include "recording.h"

namespace qualt1 {

// The text of a paste box as the decoder reads it: UTF-8, with the box's line ends as CR LF, the only line
// ends the decode pass splits at (the box has already made every LF, CR LF and lone CR a paragraph end). Takes the
// document's raw text and does in one pass what its plain text would: paragraph and line separators end a
// line, a no-break space is a blank. A lone surrogate becomes U+FFFD. The text is written into buffer, which
// is grown as needed and never shrunk; the result is a view of it.
std::string_view boxTextToDecoderText(const QString& rawText, std::string& buffer);

// The paste box's side of the decoder core: it owns the frame store, hands the paste box's text to the decode
// pass, and gives the display read access to the store. (Audio reaches the window through the live listener and
// the recording job, and the archive through the archive link and the history window.)
class DecodeSession {
public:
    // Decodes the paste box's raw document text (QTextDocument::toRawText()), each line handed to sink as read.
    void decode(const QString& rawBoxText, const LineSink& sink);

    const FrameStore& store() const { return store_; }
    // The text of the last pass, as the decoder read it.
    std::string_view text() const { return lastText_; }

    // Every frame of the last pass, not only the stored 100, as the batch decoder writes them in CSV.
    std::string csv() const;

    // The text of a recording file, through the recording pipeline; progress gets the part done and returns
    // false to cancel. Runs in any thread: it touches nothing of the session. Throws when the file cannot be
    // read at all.
    // seen and watch, when given, see each line and each block of samples as the pipeline takes them.
    static morse::RecordingText readRecording(const std::string& path, const std::function<bool(double)>& progress,
                                              const morse::SignalLineHandler& seen = {},
                                              const morse::BlockWatcher& watch = {});

private:
    FrameStore store_;
    std::string buffer_;  // kept to reuse its memory from one keystroke to the next
    std::string_view lastText_;
};

}  // namespace qualt1
