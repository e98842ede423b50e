#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "decoded_symbol.h"
#include "letter_reader.h"
#include "tone_tracker.h"

namespace qualt1::morse {

struct FoundFrame;
class Transmission;

// Reads the words the letter reader hears as what they may be at their place in a beacon frame: where the frame
// can stand, the reading whose keying best fits the power heard over the word. At the end of a transmission it
// reads the transmission as a whole for frames, which take the place of what was read of them word by word, and
// hands on the symbols.
class WordFitter {
public:
    // The tracker's envelope and levels and the reader's timing are read as they are when each word comes.
    WordFitter(const ToneTracker& tracker, const LetterReader& reader);

    void addLetter(const PlainLetter& letter);
    // A word heard at the given hop.
    void addWord(std::vector<Letter> word, std::size_t hop);
    void endLine(std::size_t hop);
    // The transmission between the two hops is over; early: ended before a pause as long as one between
    // transmissions, so that more of it may follow.
    void flush(std::size_t startHop, double endHop, bool early = false);

    // The symbols decoded since the last call.
    std::vector<DecodedSymbol> takeSymbols();

private:
    struct Fit {
        double best = -1e300, second = -1e300;
        std::string reading, secondReading;
    };
    struct Keying {
        std::vector<std::pair<double, double>> on;  // key-down intervals in dots
        double units = 0;
    };
    struct WordPower {
        double startHop = 0, endHop = 0;  // the word's first mark starts, its last mark ends
        double heardUnits = 0;
        double level = 0;  // the decision level
    };
    struct SpanSymbol {
        DecodedSymbol symbol;
        double endHop;          // where a letter's last mark ends
        bool disputed = false;  // a character of a frame's field that the letter reader read otherwise
        double startHop = 0;    // where a letter's first mark starts
        bool framed = false;    // a character of a frame's kind, mode or pairs, read word by word
        // Where the word fitter read the word in other letters than the letter reader heard, the word's first
        // mark's start and last mark's end (the letters' own places are not known then); otherwise -1.
        double wordStartHop = -1, wordEndHop = -1;
    };

    void checkAgainstLetters(FoundFrame& frame, const std::vector<PlainLetter>& letters,
                             const Transmission& transmission, double offset) const;
    void putFrame(const FoundFrame& frame);
    void put(const DecodedSymbol& symbol);
    void emitLetters(std::vector<Letter> word, std::size_t hop);
    int framePlace() const;
    bool afterMarker() const;
    static bool headerFitsLetters(const std::vector<Letter>& word);
    std::vector<std::string> readingsAt(int place) const;
    Fit bestFit(const std::vector<Letter>& word, const std::vector<std::string>& readings) const;
    Keying keying(std::string_view text) const;
    WordPower wordPower(double startHop, double endHop) const;
    // How well the power over a word fits the keying of a reading: the power above the decision level where
    // the reading keys down, at the best shift and stretch. Comparable between readings of the same word.
    double templateScore(const Keying& keying, const WordPower& power) const;

    const ToneTracker& tracker_;
    const LetterReader& reader_;
    std::vector<std::string> line_;  // the words of the current transmission, for the frame model
    bool lineHasText_ = false;
    std::vector<SpanSymbol> span_;  // the symbols of the transmission being received
    // The letters of the transmission as the letter reader alone reads them, from the sender's own timing.
    std::vector<PlainLetter> spanLetters_;
    std::vector<DecodedSymbol> out_;
    std::string outLine_;  // the line of out_ being written
    // Where the last transmission read began and ended, if it gave no frame; whether it was ended early, and
    // whether its signal was clear.
    static constexpr std::size_t noHop = static_cast<std::size_t>(-1);
    std::size_t unreadBegin_ = noHop;
    double unreadEnd_ = -1;
    bool unreadEarly_ = false;
    bool unreadClear_ = false;
};

}  // namespace qualt1::morse
