#include "line_normaliser.h"

#include <algorithm>
#include <cstring>

namespace qualt1 {

std::size_t characterBytes(std::string_view text, std::size_t offset)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + offset;
    const std::size_t available = text.size() - offset;
    const unsigned char lead = p[0];
    std::size_t length = 1;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    }
    if (length == 1 || available < length || p[1] < low || p[1] > high) return 1;
    for (std::size_t i = 2; i < length; ++i)
        if ((p[i] & 0xC0) != 0x80) return 1;
    return length;
}

std::size_t characterCount(std::string_view text)
{
    std::size_t count = 0;
    for (std::size_t offset = 0; offset < text.size(); offset += characterBytes(text, offset)) ++count;
    return count;
}

void LineNormaliser::reset()
{
    kept_ = scan_ = filled_ = settledBytes_ = 0;
    ascii_ = true;
}

void LineNormaliser::feed(std::string_view piece)
{
    if (buffer_.size() < filled_ + piece.size()) buffer_.resize(std::max(filled_ + piece.size(), buffer_.size() * 2));
    char* out = buffer_.data() + filled_;
    unsigned char seen = 0;
    for (const char c : piece) {
        const auto u = static_cast<unsigned char>(c);
        seen |= u;
        *out = static_cast<char>(static_cast<unsigned>(u - 'a') < 26u ? u - 32 : u);
        out += u != ' ';
    }
    ascii_ = ascii_ && seen < 0x80;
    filled_ = static_cast<std::size_t>(out - buffer_.data());

    // Remove markers; keep back the last bytes, which may begin a marker that the next piece completes.
    const std::string_view pending(buffer_.data(), filled_);
    for (;;) {
        const std::size_t hit = pending.find(beaconMarker, scan_);
        if (hit == std::string_view::npos) break;
        settle(hit);
        scan_ = hit + beaconMarker.size();
    }
    if (filled_ - scan_ >= beaconMarker.size()) settle(filled_ - (beaconMarker.size() - 1));
    if (kept_ < scan_) {
        // Close the gap left by removed markers and dropped bytes, so that the buffer never outgrows
        // the kept text plus one piece.
        std::memmove(buffer_.data() + kept_, buffer_.data() + scan_, filled_ - scan_);
        filled_ -= scan_ - kept_;
        scan_ = kept_;
    }
}

void LineNormaliser::finish() { settle(filled_); }

void LineNormaliser::settle(std::size_t end)
{
    // Moves the unsettled bytes [scan_, end) down behind the kept ones; bytes past the limit are only counted.
    const std::size_t length = end - scan_;
    const std::size_t room = keepBytes_ - std::min(keepBytes_, kept_);
    const std::size_t keep = std::min(length, room);
    if (kept_ != scan_ && keep > 0) std::memmove(buffer_.data() + kept_, buffer_.data() + scan_, keep);
    kept_ += keep;
    settledBytes_ += length;
    scan_ = end;
}

std::size_t LineNormaliser::characters() const { return ascii_ ? kept_ : characterCount(text()); }

}  // namespace qualt1
