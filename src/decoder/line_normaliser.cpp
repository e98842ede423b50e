#include "line_normaliser.h"

#include "blank_removal.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qualt1 {
namespace {

// Position of the first marker at or after `from`.
std::size_t findMarker(std::string_view text, std::size_t from)
{
    constexpr std::size_t length = beacon::markerWithoutBlanks.size();
    const auto matches = [&](std::size_t at) {
        return std::memcmp(text.data() + at, beacon::markerWithoutBlanks.data(), length) == 0;
    };
    if (text.size() < length) return std::string_view::npos;
    const std::size_t last = text.size() - length;  // the last position a marker can start at
#if defined(__SSE2__)
    // Sixteen positions at a time: a candidate has the marker's first, seventh and last byte in place.
    const __m128i first = _mm_set1_epi8(beacon::markerWithoutBlanks.front());
    const __m128i q = _mm_set1_epi8(beacon::markerWithoutBlanks[6]);
    const __m128i lastByte = _mm_set1_epi8(beacon::markerWithoutBlanks.back());
    const auto block = [&](std::size_t at) {
        const auto load = [&](std::size_t offset) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at + offset));
        };
        const __m128i hits = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(load(0), first), _mm_cmpeq_epi8(load(6), q)),
                                           _mm_cmpeq_epi8(load(length - 1), lastByte));
        return static_cast<unsigned>(_mm_movemask_epi8(hits));
    };
    for (; from + 16 <= last + 1; from += 16)
        for (unsigned mask = block(from); mask != 0; mask &= mask - 1) {
            const std::size_t at = from + static_cast<std::size_t>(__builtin_ctz(mask));
            if (matches(at)) return at;
        }
    if (from <= last && last + 1 >= 16) {
        // The last positions: test the final sixteen again, leaving out those already tested.
        const std::size_t start = last + 1 - 16;
        for (unsigned mask = block(start) & ~((1u << (from - start)) - 1); mask != 0; mask &= mask - 1) {
            const std::size_t at = start + static_cast<std::size_t>(__builtin_ctz(mask));
            if (matches(at)) return at;
        }
        return std::string_view::npos;
    }
#endif
    for (; from <= last; ++from)
        if (matches(from)) return from;
    return std::string_view::npos;
}

}  // namespace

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
    kept_ = scan_ = filled_ = settledBytes_ = start_ = 0;
    ascii_ = true;
    mayHoldMarker_ = false;
}

void LineNormaliser::grow(std::size_t needed)
{
    buffer_.resize(std::max(needed, buffer_.size() * 2));
}

std::string_view LineNormaliser::normalise(std::string_view line)
{
    reset();
    char* const out = reserve(line.size());
    bool nonAscii = false;
    bool hasQ = false, hasOne = false;
    std::size_t length = static_cast<std::size_t>(
        detail::upperCaseWithoutBlanks(line.data(), line.data() + line.size(), out, &nonAscii, &hasQ, &hasOne) - out);
    if (hasQ && hasOne) {
        // Remove the markers in one left-to-right pass. Markers at the start, where the beacon puts its
        // marker, are skipped over; the text between later ones is moved down.
        const std::string_view raised(out, length);
        std::size_t read = 0;
        while (read + beacon::markerWithoutBlanks.size() <= length &&
               std::memcmp(out + read, beacon::markerWithoutBlanks.data(), beacon::markerWithoutBlanks.size()) == 0)
            read += beacon::markerWithoutBlanks.size();
        start_ = read;
        std::size_t written = read;
        for (std::size_t hit; (hit = findMarker(raised, read)) != std::string_view::npos;
             read = hit + beacon::markerWithoutBlanks.size()) {
            if (written != read) std::memmove(out + written, out + read, hit - read);
            written += hit - read;
        }
        if (written != read) std::memmove(out + written, out + read, length - read);
        length = written + length - read - start_;
    }
    ascii_ = !nonAscii;
    kept_ = scan_ = filled_ = settledBytes_ = length;
    return text();
}

void LineNormaliser::feed(std::string_view piece)
{
    char* out = reserve(piece.size());
    bool nonAscii = false;
    bool hasQ = false, hasOne = false;
    // A marker may lie across pieces, so here a Q alone is reason enough to search.
    out = detail::upperCaseWithoutBlanks(piece.data(), piece.data() + piece.size(), out, &nonAscii, &hasQ, &hasOne);
    ascii_ = ascii_ && !nonAscii;
    // A marker needs a Q: from this piece, or within the bytes held back from the piece before.
    mayHoldMarker_ = hasQ || (mayHoldMarker_ && filled_ > scan_);
    filled_ = static_cast<std::size_t>(out - base());

    // Remove markers; keep back the last bytes, which may begin a marker that the next piece completes.
    const std::string_view pending(base(), filled_);
    while (mayHoldMarker_) {
        const std::size_t hit = findMarker(pending, scan_);
        if (hit == std::string_view::npos) break;
        settle(hit);
        scan_ = hit + beacon::markerWithoutBlanks.size();
    }
    if (filled_ - scan_ >= beacon::markerWithoutBlanks.size())
        settle(filled_ - (beacon::markerWithoutBlanks.size() - 1));
    if (kept_ < scan_) {
        // Close the gap left by removed markers and dropped bytes, so that the buffer never outgrows
        // the kept text plus one piece.
        std::memmove(base() + kept_, base() + scan_, filled_ - scan_);
        filled_ -= scan_ - kept_;
        scan_ = kept_;
    }
}

void LineNormaliser::finish()
{
    settle(filled_);
}

void LineNormaliser::settle(std::size_t end)
{
    // Moves the unsettled bytes [scan_, end) down behind the kept ones; bytes past the limit are only counted,
    // and handed to the overflow.
    const std::size_t length = end - scan_;
    const std::size_t room = keepBytes_ - std::min(keepBytes_, kept_);
    const std::size_t keep = std::min(length, room);
    if (keep < length && overflow_) overflow_({base() + scan_ + keep, length - keep});
    if (kept_ != scan_ && keep > 0) std::memmove(base() + kept_, base() + scan_, keep);
    kept_ += keep;
    settledBytes_ += length;
    scan_ = end;
}

std::string_view LineNormaliser::entry()
{
    // The figures are written right to left into the headroom, ending two blanks before the text. Lines are
    // mostly shorter than 100 characters: their one or two figures come from a table.
    static constexpr auto twoFigures = [] {
        std::array<char, 200> table{};
        for (std::size_t i = 0; i < 100; ++i) {
            table[2 * i] = static_cast<char>('0' + i / 10);
            table[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
        return table;
    }();
    char* start = base() - 2;
    start[0] = ' ';
    start[1] = ' ';
    std::size_t n = characters();
    if (n < 10) {
        *--start = static_cast<char>('0' + n);
    } else if (n < 100) {
        start -= 2;
        start[0] = twoFigures[2 * n];
        start[1] = twoFigures[2 * n + 1];
    } else {
        do {
            *--start = static_cast<char>('0' + n % 10);
            n /= 10;
        } while (n != 0);
    }
    return {start, static_cast<std::size_t>(base() + kept_ - start)};
}

}  // namespace qualt1
