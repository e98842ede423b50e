#include "line_assembler.h"

#include "beacon_format.h"
#include "beacon_line.h"
#include "character_sets.h"
#include "line_normaliser.h"

namespace qualt1::morse {

void LineAssembler::add(const DecodedSymbol& symbol)
{
    if (symbol.character == '\n') {
        finish();
        return;
    }
    if (symbol.character == ' ') {
        if (!line_.empty() && line_.back() != ' ') {
            line_ += ' ';
            times_.push_back(symbol.time);
        }
        return;
    }
    line_ += symbol.character;
    times_.push_back(symbol.time);
    framed_ = framed_ || symbol.framed;
    if (symbol.framed && symbol.reading != 0) framedSymbols_.push_back(symbol);
}

std::string withBeaconWordGaps(std::string_view line)
{
    std::size_t markers = 0;
    const std::string frame = beaconFrameOf(line, &markers);
    if (frame.empty()) return std::string(line);
    std::string spaced;
    for (std::size_t m = 0; m < markers; ++m) (spaced += beacon::marker) += ' ';
    spaced += frame.substr(0, 3);
    for (std::size_t at = 3; at < beacon::frameLength; at += 2) (spaced += ' ') += frame.substr(at, 2);
    return spaced;
}

void LineAssembler::finish()
{
    while (!line_.empty() && line_.back() == ' ') line_.pop_back();
    times_.resize(line_.size());
    if (!line_.empty()) {
        if (framed_)
            give(line_, times_.data());
        else
            write(line_, times_.data());
    }
    line_.clear();
    times_.clear();
    framed_ = false;
    framedSymbols_.clear();
}

void LineAssembler::give(std::string_view raw, const double* times)
{
    const std::string line = withBeaconWordGaps(raw);
    // A frame the decoder read whole is one even where its kind letter is in doubt, which no other line is.
    const bool readWhole = framedSymbols_.size() == beacon::frameLength;
    const std::string frame = beaconFrameOf(line);
    if (frame.empty() && !readWhole) {
        onLine_(line, times[0], nullptr);
        return;
    }
    HeardFrame heard;
    if (readWhole) {
        for (const DecodedSymbol& symbol : framedSymbols_) {
            heard.text += symbol.character;
            heard.reading += symbol.reading;
            heard.certainty.push_back(symbol.confidence);
        }
        heard.time = framedSymbols_.front().time;
        heard.lastTime = framedSymbols_.back().time;
    } else {
        heard.text = frame;
        heard.reading = frame;
        for (const char c : frame) heard.certainty.push_back(c == '?' ? 0.0 : 1.0);
        // The frame is the line's last characters, its kind letter the 29th from the end, blanks left out; the
        // times are the assembled line's, which has the same characters.
        std::size_t left = beacon::frameLength, at = raw.size();
        while (at > 0 && left > 0)
            if (raw[--at] != ' ') --left;
        heard.time = times[at];
        heard.lastTime = times[raw.size() - 1];
    }
    onLine_(line, times[0], &heard);
}

namespace {

// Whether the frame decoder would take a line for a frame (a kind letter and 28 characters more, once blanks and
// markers are left out) that holds a character no frame does in its place: a figure of the mode that is none, or
// a pair's character that is no cut number. A frame keyed without word gaps and read letter by letter holds none.
bool onlyLooksLikeFrame(std::string_view line)
{
    LineNormaliser normaliser;
    const std::string_view normalised = normaliser.normalise(line);
    if (normalised.size() != beacon::frameLength ||
        beacon::kindLetters.find(normalised.front()) == std::string_view::npos)
        return false;
    // A mode in doubt is no mode; a pair's character in doubt may be any.
    for (std::size_t k = 1; k + 2 < beacon::frameLength; ++k)
        if ((k < 3 || normalised[k] != '?') && frameCharactersAt(k).find(normalised[k]) == std::string_view::npos)
            return true;
    return false;
}

}  // namespace

// A line of text that no frame was read in, as the frame decoder will take it: where it only looks like a frame,
// split at the blank nearest its middle (or in the middle of a line without one), each part the same.
void LineAssembler::write(std::string_view line, const double* times)
{
    if (!onlyLooksLikeFrame(line) || line.size() < 2) {
        give(line, times);
        return;
    }
    std::size_t cut = line.size() / 2;
    for (std::size_t d = 0; d < line.size() / 2; ++d) {
        if (line[line.size() / 2 - d] == ' ') {
            cut = line.size() / 2 - d;
            break;
        }
        if (line.size() / 2 + d < line.size() && line[line.size() / 2 + d] == ' ') {
            cut = line.size() / 2 + d;
            break;
        }
    }
    std::string_view first = line.substr(0, cut), second = line.substr(cut);
    std::size_t skipped = cut;
    while (!first.empty() && first.back() == ' ') first.remove_suffix(1);
    while (!second.empty() && second.front() == ' ') {
        second.remove_prefix(1);
        ++skipped;
    }
    if (!first.empty()) write(first, times);
    if (!second.empty()) write(second, times + skipped);
}

}  // namespace qualt1::morse
