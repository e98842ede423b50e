#pragma once

#include <QString>
#include <string>

#include "frame_decoder.h"

namespace qualt1 {

// The window's one door to the decoder core: it owns the frame store, hands the paste box's text to the
// decode pass, and gives the display read access to the store.
class DecodeSession {
public:
    // Decodes the paste box's text. The box's lines are the decoder's lines: they are joined with CR LF.
    void decode(const QString& boxText, const DiagnosticSink& sink);

    const FrameStore& store() const { return store_; }

private:
    FrameStore store_;
    std::string text_;  // the box's text as UTF-8 with CR LF line ends, kept to reuse its memory
};

}  // namespace qualt1
