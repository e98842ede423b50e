/*
 * Collects symbols into one line and hands it over at a newline or at finish(), which also resets
 * the state so that the next line can begin.
 */
#include "line_assembler.h"

#include "beacon_format.h"
#include "beacon_line.h"

namespace qualt1::morse {

void LineAssembler::add(const DecodedSymbol& symbol)
{
    if (symbol.character == '\n') {
        finish();
        return;
    }
    // Leading and repeated blanks are dropped, and a blank does not set the line's start time.
    if (symbol.character == ' ') {
        if (!line_.empty() && line_.back() != ' ') line_ += ' ';
        return;
    }
    if (time_ < 0) time_ = symbol.time;
    line_ += symbol.character;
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
    // Newlines in a row lead here with an empty line, which is not passed on.
    if (!line_.empty()) onLine_(withBeaconWordGaps(line_), time_);
    line_.clear();
    time_ = -1;
}

}  // namespace qualt1::morse
