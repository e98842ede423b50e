#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "frame_format.h"
#include "frame_reader.h"
#include "line_normaliser.h"

namespace qualt1 {

// Decodes beacon text that arrives in chunks of any size, such as a file read block by block. Lines end with
// LF, CR LF or a lone CR, as the window's paste box reads them; a last line without an ending counts too. Memory does
// not grow with the input: only the kept part of the current normalised line is held.
class StreamDecoder {
public:
    using FrameHandler = std::function<void(const NumberedFrame&)>;
    // A diagnostic entry, or a piece of one: entryEnds is true for its last piece.
    using EntryHandler = std::function<void(std::string_view piece, bool entryEnds)>;

    // Frames go to onFrame. When onEntry is given, every line's diagnostic entry goes to it too, in line order:
    // usually whole, in one piece. The normalised bytes of a line past spillBytes wait in a temporary file
    // rather than in memory, and such an entry comes in pieces; a line past spillLimit cannot be shown, and
    // feed() then throws std::runtime_error, as it does when the temporary file cannot be written.
    explicit StreamDecoder(FrameHandler onFrame, EntryHandler onEntry = {});
    ~StreamDecoder();
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;

    static constexpr std::size_t spillBytes = std::size_t{4} << 20;
    static constexpr std::uint64_t spillLimit = std::uint64_t{1} << 30;

    // Bytes of memory the current line holds.
    std::size_t heldBytes() const { return normaliser_.heldBytes(); }

    void feed(std::string_view chunk);
    void finish();

    std::uint64_t lines() const { return line_; }
    // The time given to the frames of the lines fed from now on: seconds into a recording, or with utc the UTC
    // time (seconds since 1970).
    void setTime(double seconds, bool utc = false)
    {
        time_ = seconds;
        utc_ = utc;
    }

private:
    void endLine();
    void spill(std::string_view bytes);
    void writeSpilledEntry();

    FrameHandler onFrame_;
    EntryHandler onEntry_;
    LineNormaliser normaliser_;
    std::uint64_t line_ = 0;  // lines ended so far
    double time_ = -1;
    bool utc_ = false;
    std::uint64_t countA_ = 0;
    std::uint64_t countB_ = 0;
    bool lineOpen_ = false;       // bytes of an unfinished line have been fed
    bool skipLf_ = false;         // the last chunk ended in CR, whose LF may begin the next
    std::FILE* spill_ = nullptr;  // the bytes of the current line past spillBytes, when there are any
    std::uint64_t spilled_ = 0;
};

}  // namespace qualt1
