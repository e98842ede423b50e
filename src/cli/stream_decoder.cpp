/*
 * Cuts chunks into lines and passes each through one reused normaliser, whose result is read as a
 * frame. An unfinished line carries over between feed() calls in the normaliser and two flags, so
 * finish() must follow the last chunk or an unended last line is lost.
 */
#include "stream_decoder.h"

#include <utility>

namespace qualt1 {
namespace {

// A frame line has 29 characters of at most 4 bytes each; a longer line needs keeping only for its entry.
constexpr std::size_t frameBytesAtMost = frameLength * 4;

}  // namespace

StreamDecoder::StreamDecoder(FrameHandler onFrame, EntryHandler onEntry)
    : onFrame_(std::move(onFrame)),
      onEntry_(std::move(onEntry)),
      normaliser_(onEntry_ ? LineNormaliser::unlimited : frameBytesAtMost)
{
}

void StreamDecoder::feed(std::string_view chunk)
{
    if (chunk.empty()) return;
    if (pendingCr_) {
        pendingCr_ = false;
        if (chunk.front() == '\n') {
            endLine();
            chunk.remove_prefix(1);
        } else {
            normaliser_.feed("\r");
        }
    }
    for (;;) {
        const std::size_t lf = chunk.find('\n');
        if (lf == std::string_view::npos) break;
        std::string_view line = chunk.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        normaliser_.feed(line);
        lineOpen_ = true;
        endLine();
        chunk.remove_prefix(lf + 1);
    }
    if (chunk.empty()) return;
    lineOpen_ = true;
    // The CR is held back until the next byte shows what it is: "AB\r" then "\nC" ends the line as
    // "AB", while "AB\r" then "C" puts the CR back before the C.
    if (chunk.back() == '\r') {
        pendingCr_ = true;
        chunk.remove_suffix(1);
    }
    normaliser_.feed(chunk);
}

void StreamDecoder::finish()
{
    if (pendingCr_) {
        normaliser_.feed("\r");
        pendingCr_ = false;
    }
    if (lineOpen_) endLine();
}

void StreamDecoder::endLine()
{
    normaliser_.finish();
    ++line_;
    lineOpen_ = false;
    const std::string_view text = normaliser_.text();
    if (onEntry_) onEntry_(normaliser_.entry());
    if (normaliser_.complete()) {
        if (const auto frame = readFrame(text, normaliser_.characters())) {
            // Each kind counts on its own from 1: frames A, B, A get 1, 1, 2.
            const std::uint64_t number = frame->kind == FrameKind::A ? ++countA_ : ++countB_;
            onFrame_(NumberedFrame{*frame, number, line_, time_});
        }
    }
    normaliser_.reset();
}

}  // namespace qualt1
