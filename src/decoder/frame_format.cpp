#include "frame_format.h"

#include "utc_time.h"

#include <array>
#include <charconv>

#include "pair_value.h"

namespace qualt1 {
namespace {

// A frame holds one of only 64 readings per field, so the text of every channel value is made once.
class ValueTexts {
public:
    ValueTexts()
    {
        for (int place = 1; place <= channelsPerKind; ++place) {
            const Channel& ch = channelOf(FrameKind::A, place);
            for (int pair = 0; pair < pairCount; ++pair) {
                std::string& text = texts_[static_cast<std::size_t>(place - 1)][static_cast<std::size_t>(pair)];
                appendNumber(text, convert(ch.conversion, pairValue(pair)));
            }
        }
    }

    // Channel k of either kind converts like channel k of Ch A; an unrecognised field reads 0 V like pair 0.
    const std::string& text(int place, int pair) const
    {
        return texts_[static_cast<std::size_t>(place - 1)][static_cast<std::size_t>(pair < 0 ? 0 : pair)];
    }

private:
    std::array<std::array<std::string, pairCount>, channelsPerKind> texts_;
};

const ValueTexts& valueTexts()
{
    static const ValueTexts texts;
    return texts;
}

void appendInteger(std::string& out, std::uint64_t value)
{
    char figures[24];
    const auto result = std::to_chars(figures, figures + sizeof figures, value);
    out.append(figures, result.ptr);
}

// The channel numbers of the fields that are not cut-number pairs, after "mode" when the mode is not two
// figures (in JSON, where the list holds numbers only, that is a field of its own).
void appendUnrecognised(std::string& out, const Frame& frame, char separator, bool withMode)
{
    bool first = true;
    if (withMode && frame.modeUnread()) {
        out += "mode";
        first = false;
    }
    for (int place = 1; place <= channelsPerKind; ++place) {
        if (!frame.unrecognised(place)) continue;
        if (!first) out += separator;
        appendInteger(out, static_cast<std::uint64_t>(channelOf(frame.kind, place).number));
        first = false;
    }
}

}  // namespace

void appendNumber(std::string& out, double value)
{
    char figures[32];
    const auto result = std::to_chars(figures, figures + sizeof figures, value);
    out.append(figures, result.ptr);
}

void appendCsvRow(std::string& out, const NumberedFrame& row)
{
    const ValueTexts& texts = valueTexts();
    out += kindLetter(row.frame.kind);
    out += ',';
    appendInteger(out, row.number);
    out += ',';
    appendInteger(out, row.line);
    out += ',';
    appendNumber(out, row.frame.mode);
    for (int place = 1; place <= channelsPerKind; ++place) {
        out += ',';
        out += texts.text(place, row.frame.pairs[static_cast<std::size_t>(place - 1)]);
    }
    out += ',';
    appendUnrecognised(out, row.frame, ' ', true);
    if (row.time >= 0) {
        out += ',';
        if (row.utc) {
            appendIsoTime(out, row.time);
        } else {
            appendNumber(out, row.time);
        }
    }
    out += '\n';
}

void appendJsonLine(std::string& out, const NumberedFrame& row)
{
    // Every text written here comes from the channel and mode tables, which need no escaping.
    const ValueTexts& texts = valueTexts();
    out += "{\"kind\":\"";
    out += kindLetter(row.frame.kind);
    out += "\",\"frame\":";
    appendInteger(out, row.number);
    out += ",\"line\":";
    appendInteger(out, row.line);
    out += ",\"mode\":";
    appendNumber(out, row.frame.mode);
    if (row.frame.modeUnread()) {
        out += ",\"modeUnread\":true";
    } else if (const Mode* mode = findMode(row.frame.mode)) {
        out += ",\"modeName\":\"";
        out += mode->name;
        out += '"';
    }
    out += ",\"channels\":[";
    for (int place = 1; place <= channelsPerKind; ++place) {
        const Channel& ch = channelOf(row.frame.kind, place);
        if (place > 1) out += ',';
        out += "{\"channel\":";
        appendInteger(out, static_cast<std::uint64_t>(ch.number));
        out += ",\"caption\":\"";
        out += trimmedCaption(ch);
        out += "\",\"unit\":\"";
        out += ch.unit;
        out += "\",\"value\":";
        out += texts.text(place, row.frame.pairs[static_cast<std::size_t>(place - 1)]);
        out += '}';
    }
    out += "],\"unrecognised\":[";
    appendUnrecognised(out, row.frame, ',', false);
    out += ']';
    if (row.time >= 0) {
        out += ",\"time\":";
        if (row.utc) {
            out += '"';
            appendIsoTime(out, row.time);
            out += '"';
        } else {
            appendNumber(out, row.time);
        }
    }
    out += "}\n";
}

}  // namespace qualt1
