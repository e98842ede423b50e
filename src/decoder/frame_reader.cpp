/*
 * Cuts a normalised line into fields by character position and turns those fields into numbers.
 * The kind test lets a line through on its length and first letter alone, and the field reader
 * then stores each pair's index beside the text received, so doubtful fields stay in the frame
 * marked -1 instead of rejecting it. Engineering values are worked out only when asked for, from
 * the stored index and the channel's conversion.
 */
#include "frame_reader.h"

#include <algorithm>

#include "line_normaliser.h"
#include "pair_value.h"

namespace qualt1 {

double Frame::value(int place) const
{
    const Channel& ch = channelOf(kind, place);
    return convert(ch.conversion, pairValue(pairs[static_cast<std::size_t>(place - 1)]));
}

bool Frame::anyUnrecognised() const
{
    for (const auto pair : pairs)
        if (pair < 0) return true;
    return false;
}

// Stricter than readModeNumber: "4T" gives the number 4 there but counts as unread here. The size
// is in bytes, so a multi-byte character fails the first test.
bool Frame::modeUnread() const
{
    const std::string_view text = modeText.text();
    return text.size() != 2 || text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9';
}

double readModeNumber(std::string_view text)
{
    std::size_t i = 0;
    bool negative = false;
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
                // For ".5" the scale drops to 0.1 before the figure is added, giving 0.5.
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
    if (!figures) return 0;
    return negative ? -value : value;
}

std::optional<FrameKind> frameKind(std::string_view line, std::size_t characters)
{
    // The test for an empty line must come before line[0] is read.
    if (characters != beacon::frameLength || line.empty() || (line[0] != 'A' && line[0] != 'B')) return std::nullopt;
    return line[0] == 'A' ? FrameKind::A : FrameKind::B;
}

bool nearlyAFrame(std::string_view line, std::size_t characters)
{
    // Lets 25 to 33 characters through; the size test keeps the reads of line[1] and line[2] in
    // range.
    if (line.size() < 3 || characters + 4 < beacon::frameLength || characters > beacon::frameLength + 4) return false;
    if (frameKind(line, characters)) return false;
    const bool kind = line[0] == 'A' || line[0] == 'B';
    const bool figures = line[1] >= '0' && line[1] <= '9' && line[2] >= '0' && line[2] <= '9';
    std::size_t frameCharacters = 0;
    for (const char c : line)
        frameCharacters += std::string_view("AB0123456789TUVEX?").find(c) != std::string_view::npos;
    // At least 80% of the bytes, in whole numbers: a 29-byte line needs 24. Each byte of a
    // multi-byte character counts against the line.
    const bool madeLikeAFrame = frameCharacters * 10 >= line.size() * 8;
    const bool beginsOrEndsLikeOne = kind || line[0] == '?' || figures || line.ends_with("XX");
    return madeLikeAFrame && beginsOrEndsLikeOne;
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
        // The extra last entry is the end of the line, which the closing field needs as its upper
        // bound.
        for (std::size_t c = 0; c <= beacon::frameLength; ++c) start[c] = c;
    } else {
        std::size_t offset = 0;
        for (std::size_t c = 0; c < beacon::frameLength; ++c) {
            if (offset >= line.size()) return std::nullopt;  // shorter than the count given
            start[c] = offset;
            offset += characterBytes(line, offset);
        }
        start[beacon::frameLength] = offset;
    }
    // Here c counts from 0 and may be at most 27, since start[c + 2] is read.
    const auto field = [&](std::size_t c) { return line.substr(start[c], start[c + 2] - start[c]); };

    frame.mode = readModeNumber(field(1));
    const std::string_view modeText = field(1);
    frame.modeText.size = static_cast<std::uint8_t>(std::min(modeText.size(), frame.modeText.bytes.size()));
    std::copy_n(modeText.begin(), frame.modeText.size, frame.modeText.bytes.begin());
    for (int place = 1; place <= channelsPerKind; ++place) {
        const auto c = static_cast<std::size_t>(channelOf(frame.kind, place).firstCharacter - 1);
        const auto k = static_cast<std::size_t>(place - 1);
        const std::string_view text = field(c);
        // The range -1 to 63 fits in eight bits; "4A" gives 8 * 4 + 1 = 33.
        frame.pairs[k] = static_cast<std::int8_t>(pairIndex(text));
        FieldText& received = frame.fields[k];
        received.size = static_cast<std::uint8_t>(std::min(text.size(), received.bytes.size()));
        std::copy_n(text.begin(), received.size, received.bytes.begin());
    }
    // The closing is stored without being compared with "XX", so a frame with a garbled ending is
    // still returned.
    const std::string_view closing = field(beacon::frameLength - 2);
    frame.closing.size = static_cast<std::uint8_t>(std::min(closing.size(), frame.closing.bytes.size()));
    std::copy_n(closing.begin(), frame.closing.size, frame.closing.bytes.begin());
    return frame;
}

}  // namespace qualt1
