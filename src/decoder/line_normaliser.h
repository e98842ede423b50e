#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "beacon_format.h"

namespace qualt1 {

// Number of characters in UTF-8 text; every byte that is not part of a well-formed sequence counts as one.
std::size_t characterCount(std::string_view text);

// Byte length of the character that starts at offset (offset < text.size()): the length of a well-formed
// UTF-8 sequence, or 1.
std::size_t characterBytes(std::string_view text, std::size_t offset);

// Turns one line of beacon text into its normalised form: letters a-z upper-cased (every other byte kept),
// every blank removed (tabs stay), then each occurrence of the beacon marker removed in one left-to-right pass.
// The line may arrive in pieces, so that a line longer than any buffer can be streamed through. With a byte
// limit, only the first bytes of the normalised line are kept while its length is still known to exceed them.
class LineNormaliser {
public:
    static constexpr std::size_t unlimited = static_cast<std::size_t>(-1);

    explicit LineNormaliser(std::size_t keepBytes = unlimited) : keepBytes_(keepBytes) {}

    // Where the bytes of the normalised line past the kept ones go, in order, instead of being dropped.
    using Overflow = std::function<void(std::string_view bytes)>;
    void setOverflow(Overflow overflow) { overflow_ = std::move(overflow); }
    // Bytes of memory the normaliser holds.
    std::size_t heldBytes() const { return buffer_.capacity(); }

    void reset();
    void feed(std::string_view piece);
    void finish();

    // After finish(): the normalised line (its first keepBytes bytes at most).
    std::string_view text() const { return {base(), kept_}; }
    // After finish(): whether text() is the whole normalised line.
    bool complete() const { return settledBytes_ == kept_; }
    // After finish(): the length of the whole normalised line in bytes.
    std::size_t bytes() const { return settledBytes_; }
    // After finish() and only when complete(): its length in characters.
    std::size_t characters() const { return ascii_ ? kept_ : characterCount(text()); }

    // After finish() and only when complete(): the line's diagnostic entry, its length in characters, two
    // blanks and the line. Written in place in front of the text, so the line is not copied.
    std::string_view entry();

    // The same for a whole line at once (reset, feed, finish), along a shorter path for the decode pass.
    std::string_view normalise(std::string_view line);

private:
    static constexpr std::size_t headroom = 24;  // room for the entry's figures and blanks before the text

    void settle(std::size_t end);
    // Room for the normalised form of `bytes` more input; the byte loop may write up to 16 bytes past it.
    char* reserve(std::size_t bytes)
    {
        const std::size_t needed = headroom + start_ + filled_ + bytes + 16;
        if (buffer_.size() < needed) grow(needed);
        return base() + filled_;
    }
    void grow(std::size_t needed);
    // Where the text begins: after the headroom, and after markers that one-shot normalising skipped over.
    char* base() { return buffer_.data() + headroom + start_; }
    const char* base() const { return buffer_.data() + headroom + start_; }

    std::size_t keepBytes_;
    Overflow overflow_;
    std::string buffer_ = std::string(headroom, '\0');  // after the headroom: [0, kept_) settled and kept,
                                                        // [scan_, filled_) not yet settled
    std::size_t start_ = 0;
    std::size_t kept_ = 0;
    std::size_t scan_ = 0;
    std::size_t filled_ = 0;
    std::size_t settledBytes_ = 0;
    bool ascii_ = true;
    bool mayHoldMarker_ = false;
};

}  // namespace qualt1
