/*
 * Converts the paste box's UTF-16 text to UTF-8 and runs the decode pass over it, filling the
 * frame store. decode() keeps a view of the converted bytes, and csv() reads the same bytes again
 * through a stream decoder. That view points into buffer_, which the next decode() overwrites or
 * moves.
 */
#include "decode_session.h"

#include <algorithm>

#include "frame_format.h"
#include "stream_decoder.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qualt1 {

std::string_view boxTextToDecoderText(const QString& rawText, std::string& out)
{
    // At most 3 bytes per UTF-16 unit (a surrogate pair takes 4 for 2 units; a line end 2 for 1), and 8
    // more for the last block of eight. The buffer only grows, so that typing never refills it.
    const std::size_t needed = static_cast<std::size_t>(rawText.size()) * 3 + 8;
    // Growing to at least double keeps reallocations rare: 1000 units need 3008 bytes, and one
    // unit more then takes the buffer to 6016, not 3011.
    if (out.size() < needed) out.resize(std::max(needed, out.size() * 2));
    const auto* in = reinterpret_cast<const char16_t*>(rawText.constData());
    const char16_t* const end = in + rawText.size();
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    while (in < end) {
#if defined(__SSE2__)
        // Eight plain ASCII units at a time (no line end among them: U+000A never occurs in a raw document).
        while (end - in >= 8) {
            const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
            // SSE2 compares 16-bit units as signed, so both sides are shifted by 0x8000 to keep
            // the unsigned order: 0x41 becomes -32703, below the limit -32641, and 0x2029 becomes
            // -24535, above it. Unshifted, 0xD83D would count as negative and pass for ASCII.
            if (_mm_movemask_epi8(
                    _mm_cmpgt_epi16(_mm_add_epi16(units, _mm_set1_epi16(-0x8000)), _mm_set1_epi16(0x7F - 0x8000))) != 0)
                break;
            _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(units, units));
            o += 8;
            in += 8;
        }
        // Blocks may have used up the text, and the read below would then go past its end.
        if (in == end) break;
#endif
        const char32_t c = *in++;
        if (c < 0x80) {
            *o++ = static_cast<unsigned char>(c);
        } else if (c == 0x2029 || c == 0x2028) {  // paragraph and line separators
            *o++ = '\r';
            *o++ = '\n';
        } else if (c == 0xA0) {  // no-break space
            *o++ = ' ';
        } else if (c < 0x800) {
            *o++ = static_cast<unsigned char>(0xC0 | (c >> 6));
            *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else if (c >= 0xD800 && c <= 0xDBFF && in < end && *in >= 0xDC00 && *in <= 0xDFFF) {
            // For example, D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written as F0 9F 98
            // 80.
            const char32_t code = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(*in++) - 0xDC00);
            *o++ = static_cast<unsigned char>(0xF0 | (code >> 18));
            *o++ = static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F));
            *o++ = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
            *o++ = static_cast<unsigned char>(0x80 | (code & 0x3F));
        } else {
            // A surrogate that gets here has no partner; it alone is replaced, and the unit after
            // it is read in its own right.
            const char32_t code = c >= 0xD800 && c <= 0xDFFF ? 0xFFFD : c;
            *o++ = static_cast<unsigned char>(0xE0 | (code >> 12));
            *o++ = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
            *o++ = static_cast<unsigned char>(0x80 | (code & 0x3F));
        }
    }
    return {out.data(), static_cast<std::size_t>(o - reinterpret_cast<unsigned char*>(out.data()))};
}

void DecodeSession::decode(const QString& rawBoxText, const LineSink& sink)
{
    lastText_ = boxTextToDecoderText(rawBoxText, buffer_);
    decodetext(lastText_, store_, sink);
}

std::string DecodeSession::csv() const
{
    std::string out(csvHeader);
    StreamDecoder decoder([&out](const NumberedFrame& row) { appendCsvRow(out, row); });
    decoder.feed(lastText_);
    // Ends a last line that has no line end, so that its frames are written too.
    decoder.finish();
    return out;
}

morse::RecordingText DecodeSession::readRecording(const std::string& path, const std::function<bool(double)>& progress,
                                                  const morse::SignalLineHandler& seen,
                                                  const morse::BlockWatcher& watch)
{
    return morse::decodeRecordingFile(path, progress, 0, seen, watch);
}

}  // namespace qualt1
