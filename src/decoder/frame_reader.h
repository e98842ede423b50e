#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "beacon_format.h"
#include "channel_table.h"

// The frame reader: a normalised line of the beacon's text as a telemetry frame.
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
    FieldText closing;                                 // characters 28-29 as received ("XX" as the beacon sends it)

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

// Whether a normalised line of the given length in characters that is no frame line looks like one misheard:
// within four characters of a frame's length (a letter missed or split in reception), made of what a frame is made
// of (kind letters, figures, cut numbers, the closing XX, and the '?' the audio decoder writes where it is
// unsure), and beginning or ending like one: "A4TA...XX" (a mode figure missed), "??5??...XX" (a doubtful frame),
// "N45TA..." (a kind letter misread).
bool nearlyAFrame(std::string_view normalisedLine, std::size_t characters);

// The frame held by a normalised line of the given length in characters, if it is one:
// exactly 29 characters, the first "A" or "B".
std::optional<Frame> readFrame(std::string_view normalisedLine, std::size_t characters);

}  // namespace qualt1
