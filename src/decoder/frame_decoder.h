#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "beacon_format.h"
#include "channel_table.h"

namespace qualt1 {

// The two characters of a field as received (UTF-8, at most 4 bytes each).
struct FieldText {
    std::array<char, 8> bytes{};
    std::uint8_t size = 0;
    std::string_view text() const { return {bytes.data(), size}; }
};

// A telemetry frame read from a normalised line.
struct Frame {
    FrameKind kind = FrameKind::A;
    double mode = 0;                                   // the mode number read from characters 2-3
    FieldText modeText;                                // characters 2-3 as received
    std::array<std::int8_t, channelsPerKind> pairs{};  // pair index of each field, -1 when not a cut-number pair
    std::array<FieldText, channelsPerKind> fields{};   // each field as received

    // The engineering value of the channel at place k (1-12) of this frame.
    double value(int place) const;
    // Whether the field at place k (1-12) is not a cut-number pair (it reads 0 V).
    bool unrecognised(int place) const { return pairs[static_cast<std::size_t>(place - 1)] < 0; }
    bool anyUnrecognised() const;
    // Whether the mode is not written in two figures, so that its number is not what was sent.
    bool modeUnread() const;
};

// Reads a number the way a numeric prefix is read: optional sign, figures, optional decimal point, stopping at
// the first character that cannot continue it. No figure at all gives 0.
double readModeNumber(std::string_view text);

// The kind of frame a normalised line of the given length in characters holds, if it is a frame line.
std::optional<FrameKind> frameKind(std::string_view normalisedLine, std::size_t characters);

// The frame held by a normalised line of the given length in characters, if it is one:
// exactly 29 characters, the first "A" or "B".
std::optional<Frame> readFrame(std::string_view normalisedLine, std::size_t characters);

// The diagnostic entry of a normalised line: its length in characters, two blanks, the line.
using DiagnosticSink = std::function<void(std::string_view entry)>;

using FrameRecord = std::array<double, channelCount + 1>;  // slot 0 mode, slots 1-24 channel values
inline constexpr std::size_t modeSlot = 0;                 // the slot of a record that holds the mode

// The frames of the most recent decode pass: records 1-100 of each kind, and the counts of frames found,
// which go on past 100 while nothing more is stored. Records are never cleared: a pass overwrites records
// 1 to its own count and leaves the rest as an earlier pass wrote them. Only decodetext writes the store.
class FrameStore {
public:
    static constexpr std::size_t capacity = 100;

    std::size_t countA() const { return countA_; }
    std::size_t countB() const { return countB_; }
    std::size_t count(FrameKind kind) const { return kind == FrameKind::A ? countA_ : countB_; }

    // Record n (1-100) of the given kind; nullptr for any other n, as there is no such record.
    const FrameRecord* record(FrameKind kind, std::size_t n) const;

    // The frame that filled record n (1-100) of the given kind, as it was read; nullptr while the record is
    // still as the program started (all zero) or n is out of range.
    const Frame* frame(FrameKind kind, std::size_t n) const;

    const FrameRecord* framesA(std::size_t n) const { return record(FrameKind::A, n); }
    const FrameRecord* framesB(std::size_t n) const { return record(FrameKind::B, n); }

private:
    friend void decodetext(std::string_view text, FrameStore& store, const DiagnosticSink& sink);

    std::array<FrameRecord, capacity> framesA_{};
    std::array<FrameRecord, capacity> framesB_{};
    std::array<std::optional<Frame>, capacity> readA_{};
    std::array<std::optional<Frame>, capacity> readB_{};
    std::size_t countA_ = 0;
    std::size_t countB_ = 0;
};

// One decode pass over the whole text: lines split at CR LF, each normalised, its diagnostic entry handed to
// the sink (if any), and each frame line counted and stored in the next record of its kind.
void decodetext(std::string_view text, FrameStore& store, const DiagnosticSink& sink = {});

}  // namespace qualt1
