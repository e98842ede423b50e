#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "decoded_symbol.h"

namespace qualt1::morse {

// A line that reads as a beacon frame (markers, then a kind letter and 28 characters) written with the
// beacon's word gaps, "HI HI DE QUALT1 A45 TA UT ... XX", however few gaps were heard: easy to proof-read,
// and the same to the decoder, which reads past blanks. Any other line is returned as it is.
std::string withBeaconWordGaps(std::string_view line);

// Turns decoded symbols into lines of text: words separated by one blank, a line ended at each pause that
// ends a transmission; a frame line gets the beacon's word gaps. Each finished line goes to the handler with
// the time its first character began and, for a line that holds a beacon frame, the frame as heard: each
// character's reading and certainty as the decoder gave them where it read the frame whole, otherwise what the
// text shows (sure where it shows a character, in doubt where it shows "?"). Text read letter by letter that only looks
// like a frame (a kind letter and 28 characters more, as the frame decoder takes any such line, but with a character no
// frame holds in its place) is no frame the decoder read: it is written over two lines or more, split at blanks, so
// that no line of it is taken for one and shown with values.
class LineAssembler {
public:
    using LineHandler = std::function<void(const std::string& line, double time, const HeardFrame* frame)>;
    explicit LineAssembler(LineHandler onLine) : onLine_(std::move(onLine)) {}

    void add(const DecodedSymbol& symbol);
    void finish();

private:
    void write(std::string_view line, const double* times);
    void give(std::string_view raw, const double* times);

    LineHandler onLine_;
    std::string line_;
    std::vector<double> times_;                 // when each character of the line began
    bool framed_ = false;                       // whether a character of the line is one of a frame the decoder read
    std::vector<DecodedSymbol> framedSymbols_;  // the characters of a frame the decoder read whole
};

}  // namespace qualt1::morse
