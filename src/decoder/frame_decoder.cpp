/*
 * Turns received text into telemetry frames and keeps them in a FrameStore. decodetext cuts the
 * text into lines and normalises each one; frameKind picks out the frame lines, readFrame splits
 * them into mode and fields, and Frame::value supplies the numbers that are stored. The store
 * holds both those numbers and the frame as read, so an unrecognised field can still be told from
 * a true zero reading.
 */
#include "frame_decoder.h"

#include <algorithm>
#include <string>

#include "byte_search.h"
#include "line_normaliser.h"
#include "pair_value.h"

namespace qualt1 {

// The pair index becomes volts, then the channel's conversion is applied. An unrecognised field
// goes through the same path as 0 V, so a temperature then reads -50 C; callers that must tell the
// difference ask unrecognised().
double Frame::value(int place) const
{
    const Channel& ch = channelOf(kind, place);
    return convert(ch.conversion, pairValue(pairs[static_cast<std::size_t>(place - 1)]));
}

// Covers the twelve channel fields only; the mode has its own test, modeUnread().
bool Frame::anyUnrecognised() const
{
    for (const auto pair : pairs)
        if (pair < 0) return true;
    return false;
}

// Stricter than readModeNumber, which makes 4 of "4N" and 5 of "+5": both count as unread here.
// The size is in bytes, so a character of several bytes fails as well.
bool Frame::modeUnread() const
{
    const std::string_view text = modeText.text();
    return text.size() != 2 || text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9';
}

double readModeNumber(std::string_view text)
{
    std::size_t i = 0;
    bool negative = false;
    // The index moves past either sign, but only a minus is remembered.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    double value = 0;
    double scale = 1;
    bool figures = false;
    bool point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            figures = true;
            if (point) {
                // The scale shrinks before use, so the first figure after the point counts tenths:
                // ".5" gives 0.5.
                scale /= 10;
                value += (c - '0') * scale;
            } else {
                value = value * 10 + (c - '0');
            }
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    // A sign or point without figures gives plain 0, whereas "-0" gives negative zero, which still
    // compares equal to 0.
    if (!figures) return 0;
    return negative ? -value : value;
}

std::optional<FrameKind> frameKind(std::string_view line, std::size_t characters)
{
    // The length is counted in characters, not bytes, so a line with non-ASCII characters can
    // still be a frame. The test for an empty line must come before line[0] is read.
    if (characters != beacon::frameLength || line.empty() || (line[0] != 'A' && line[0] != 'B')) return std::nullopt;
    return line[0] == 'A' ? FrameKind::A : FrameKind::B;
}

std::optional<Frame> readFrame(std::string_view line, std::size_t characters)
{
    const auto kind = frameKind(line, characters);
    if (!kind) return std::nullopt;
    Frame frame;
    frame.kind = *kind;

    // Byte offsets of characters 1-28. A line of 29 bytes is plain ASCII; otherwise walk it character by
    // character (non-ASCII characters can only make a field unrecognised).
    std::array<std::size_t, beacon::frameLength + 1> start{};
    if (line.size() == beacon::frameLength) {
        for (std::size_t c = 0; c <= beacon::frameLength; ++c) start[c] = c;
    } else {
        std::size_t offset = 0;
        for (std::size_t c = 0; c < beacon::frameLength; ++c) {
            // Every start has to lie inside the line, since substr throws for a position beyond
            // its end.
            if (offset >= line.size()) return std::nullopt;  // shorter than the count given
            start[c] = offset;
            offset += characterBytes(line, offset);
        }
        // The extra entry marks the end of the last character, so that a field's end can be looked
        // up like any start.
        start[beacon::frameLength] = offset;
    }
    // Here c counts from 0, with the kind letter at 0: in a line starting "A45", field(1) is "45".
    // The result is a view into the line.
    const auto field = [&](std::size_t c) { return line.substr(start[c], start[c + 2] - start[c]); };

    frame.mode = readModeNumber(field(1));
    const std::string_view modeText = field(1);
    // The characters are copied, cut to the room in FieldText, so the frame does not depend on the
    // line's buffer after this returns.
    frame.modeText.size = static_cast<std::uint8_t>(std::min(modeText.size(), frame.modeText.bytes.size()));
    std::copy_n(modeText.begin(), frame.modeText.size, frame.modeText.bytes.begin());
    for (int place = 1; place <= channelsPerKind; ++place) {
        // firstCharacter counts from 1 and field() from 0, so place 1, at character 4, is
        // field(3).
        const auto c = static_cast<std::size_t>(channelOf(frame.kind, place).firstCharacter - 1);
        const auto k = static_cast<std::size_t>(place - 1);
        const std::string_view text = field(c);
        frame.pairs[k] = static_cast<std::int8_t>(pairIndex(text));
        FieldText& received = frame.fields[k];
        received.size = static_cast<std::uint8_t>(std::min(text.size(), received.bytes.size()));
        std::copy_n(text.begin(), received.size, received.bytes.begin());
    }
    return frame;
}

const FrameRecord* FrameStore::record(FrameKind kind, std::size_t n) const
{
    // Only the capacity is checked, not the count: a record beyond the latest count is returned
    // with whatever an earlier pass left, or zeros.
    if (n < 1 || n > capacity) return nullptr;
    return &(kind == FrameKind::A ? framesA_ : framesB_)[n - 1];
}

const Frame* FrameStore::frame(FrameKind kind, std::size_t n) const
{
    if (n < 1 || n > capacity) return nullptr;
    const auto& read = (kind == FrameKind::A ? readA_ : readB_)[n - 1];
    // The pointer leads into the store, so a later pass may change the frame behind it.
    return read ? &*read : nullptr;
}

namespace {

// Returns the position of the CR. A CR without LF is passed over and stays in its line: in
// "a\rb\r\n" the result is 3, not 1.
std::size_t findCrLf(std::string_view text, std::size_t from)
{
    for (;;) {
        const std::size_t at = detail::findByte(text, from, '\r');
        if (at == std::string_view::npos || (at + 1 < text.size() && text[at + 1] == '\n')) return at;
        from = at + 1;
    }
}

}  // namespace

void decodetext(std::string_view text, FrameStore& store, const DiagnosticSink& sink)
{
    // Reset before the test for empty text, so that an empty text reports no frames although the
    // old records remain.
    store.countA_ = 0;
    store.countB_ = 0;
    if (text.empty()) return;

    LineNormaliser normaliser;
    std::size_t begin = 0;
    for (;;) {
        std::size_t end = findCrLf(text, begin);
        const bool last = end == std::string_view::npos;
        // What follows the last CR LF is a line too, even when empty: "A\r\n" gives two lines, and
        // the sink receives both.
        if (last) end = text.size();

        const std::string_view line = normaliser.normalise(text.substr(begin, end - begin));
        const std::size_t characters = normaliser.characters();
        if (sink) sink(normaliser.entry());
        if (const auto kind = frameKind(line, characters)) {
            // The count is raised first and so serves as the record number; frame 1 goes to index
            // 0.
            std::size_t& count = *kind == FrameKind::A ? store.countA_ : store.countB_;
            ++count;
            // Past the last record a frame is only counted, so its fields need no reading.
            if (count <= FrameStore::capacity) {
                const Frame frame = *readFrame(line, characters);
                FrameRecord& record = (*kind == FrameKind::A ? store.framesA_ : store.framesB_)[count - 1];
                (*kind == FrameKind::A ? store.readA_ : store.readB_)[count - 1] = frame;
                record[modeSlot] = frame.mode;
                // Slots follow channel numbers, so a Ch B frame fills 13-24 and its slots 1-12
                // stay zero.
                for (int place = 1; place <= channelsPerKind; ++place)
                    record[static_cast<std::size_t>(channelOf(frame.kind, place).number)] = frame.value(place);
            }
        }
        if (last) break;
        begin = end + 2;
    }
}

}  // namespace qualt1
