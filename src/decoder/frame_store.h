#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "channel_table.h"
#include "frame_reader.h"

// The frame store: the records of the frames of the most recent decode pass.
namespace qualt1 {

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
    friend struct StoreWriter;  // only the decode pass writes the store

    std::array<FrameRecord, capacity> framesA_{};
    std::array<FrameRecord, capacity> framesB_{};
    std::array<std::optional<Frame>, capacity> readA_{};
    std::array<std::optional<Frame>, capacity> readB_{};
    std::size_t countA_ = 0;
    std::size_t countB_ = 0;
};

}  // namespace qualt1
