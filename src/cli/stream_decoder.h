#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "frame_decoder.h"
#include "frame_format.h"
#include "line_normaliser.h"

namespace qualt1 {

// Decodes beacon text that arrives in chunks of any size, such as a file read block by block. Lines end with
// LF or CR LF (a CR right before the LF belongs to the line end; a lone CR stays in its line); a last line
// without an ending counts too. Memory does not grow with the input: only the kept part of the current
// normalised line is held.
class StreamDecoder {
public:
    using FrameHandler = std::function<void(const NumberedFrame&)>;
    using EntryHandler = std::function<void(std::string_view entry)>;

    // Frames go to onFrame. When onEntry is given, every line's diagnostic entry goes to it too, in line order.
    explicit StreamDecoder(FrameHandler onFrame, EntryHandler onEntry = {});

    void feed(std::string_view chunk);
    void finish();

    std::uint64_t lines() const { return line_; }
    // The time given to the frames of the lines fed from now on (seconds into a recording).
    void setTime(double seconds) { time_ = seconds; }

private:
    void endLine();

    FrameHandler onFrame_;
    EntryHandler onEntry_;
    LineNormaliser normaliser_;
    std::uint64_t line_ = 0;  // lines ended so far
    double time_ = -1;
    std::uint64_t countA_ = 0;
    std::uint64_t countB_ = 0;
    bool lineOpen_ = false;   // bytes of an unfinished line have been fed
    bool pendingCr_ = false;  // the last chunk ended in CR, which may belong to a CR LF
};

}  // namespace qualt1
