#pragma once

#include <complex>
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

namespace qualt1::morse {

struct FoundFrame;

// One decoded character, a word gap (' ') or a pause that ends a transmission ('\n').
struct DecodedSymbol {
    char character = 0;
    double time = 0;        // seconds from the start of the recording
    double confidence = 0;  // 0 to 1
};

struct DecoderOptions {
    int sampleRate = 8000;        // 8 to 48 kHz
    double toneHz = 700;          // the tone to read (the skimmer's tone finder finds it)
    double driftHzPerSecond = 0;  // how fast the given tone drifts at first (the follower then measures it)
};

// A streaming CW decoder that knows what the QUALT-1 beacon sends. Samples go in block by block; it reads the
// signal on the tone it is given, follows the tone as it drifts, follows the signal level through fading and
// the speed (10-40 WPM), and turns the keying into characters; noise alone never gives characters. It measures each
// sender's own timing (weight, dash length, spacing) and reads letters and words by it. Where the beacon's frame can
// stand (right after its marker "HI HI DE QUALT1", or a word that reads as a header itself) and a character is
// uncertain, the reading that fits the frame is preferred (a kind letter and two figures, then twelve pairs of the
// cut-number characters T A U V 4 E 6 B); other text decodes as plain Morse.
class CwDecoder {
public:
    explicit CwDecoder(DecoderOptions options);

    void process(const float* samples, std::size_t count);
    void finish();

    // The symbols decoded since the last call.
    std::vector<DecodedSymbol> takeSymbols();

    double toneHz() const { return toneHz_; }
    double driftHzPerSecond() const { return driftPerHop_ / hopSeconds_; }
    double wpm() const;

    // For a decoder that starts part way into a recording (given a tone, before any sample): the samples
    // before its first one, so that its times count from the recording's start.
    void startAt(std::size_t sample);
    // When the tone was last keyed clearly above the noise, in seconds; -1 before it ever was.
    double lastKeyed() const { return lastKeyedHop_ < 0 ? -1 : lastKeyedHop_ * hopSeconds_; }

private:
    struct Run {
        bool mark;
        double hops;   // length in hops
        double start;  // start, in hops from the start of the recording
    };
    struct Candidate {
        char character;
        double logLikelihood;
    };
    struct Letter {
        std::vector<Candidate> candidates;  // best first
        double time;
        double startHop;  // the letter's first mark starts, its last mark ends
        double endHop;
    };

    void mix(const float* samples, std::size_t count);
    void onHop(std::complex<double> z);
    void initialiseLevels();
    void slice(double power);
    void onRun(const Run& run);
    void learnTiming(const std::vector<Run>& runs);
    void followTiming(const Run& run);
    void learnSpacing();
    void onGap(double start, double hops);
    double letterGapAbove() const;  // a gap this long ends a letter
    double wordGapAbove() const;    // a word
    double lineGapAbove() const;    // a line
    double endGapAbove() const;     // a transmission
    void endLetter();
    void endWord(bool lineEnd);
    struct Fit {
        double best = -1e300, second = -1e300;
        std::string reading, secondReading;
    };
    void emitWord();
    void flushSpan(double endHop);
    struct PlainLetter;
    void checkAgainstLetters(FoundFrame& frame, const std::vector<PlainLetter>& letters) const;
    void putFrame(const FoundFrame& frame);
    void put(const DecodedSymbol& symbol);
    void emitLetters(std::vector<Letter> word);
    int framePlace() const;
    bool afterMarker() const;
    static bool headerFitsLetters(const std::vector<Letter>& word);
    std::vector<std::string> readingsAt(int place) const;
    Fit bestFit(const std::vector<Letter>& word, const std::vector<std::string>& readings) const;
    struct Keying {
        std::vector<std::pair<double, double>> on;  // key-down intervals in dots
        double units = 0;
    };
    struct WordPower {
        double startHop = 0, endHop = 0;  // the word's first mark starts, its last mark ends
        double heardUnits = 0;
        double level = 0;  // the decision level
    };
    Keying keying(std::string_view text) const;
    WordPower wordPower(double startHop, double endHop) const;
    // How well the power over a word fits the keying of a reading: the power above the decision level where
    // the reading keys down, at the best shift and stretch. Comparable between readings of the same word.
    double templateScore(const Keying& keying, const WordPower& power) const;
    double decisionLevel() const;

    DecoderOptions options_;
    double toneHz_ = 0;

    // Mixer and hops.
    int hop_ = 16;  // samples per hop
    double hopSeconds_ = 0.002;
    double driftPerHop_ = 0;     // the tone's drift, in Hz a hop
    double lastKeyedHop_ = -1;   // the hop the tone was last keyed clearly
    std::size_t clearHops_ = 0;  // hops the tone was keyed clearly
    std::complex<double> oscillator_{1, 0};
    std::complex<double> rotation_{1, 0};
    std::complex<double> accumulator_{0, 0};
    int inHop_ = 0;
    std::size_t hops_ = 0;      // hops since the start of the recording
    std::size_t firstHop_ = 0;  // the hop of the first replayed sample

    // Envelope: a coherent moving sum over about half a dot.
    std::deque<std::complex<double>> window_;
    std::complex<double> windowSum_{0, 0};
    std::size_t windowLength_ = 15;
    std::vector<double> startPowers_;  // powers kept until the levels are known
    bool levelsKnown_ = false;
    double noise_ = 0, signal_ = 0;

    // Slicer with a minimum run length.
    bool key_ = false;
    bool candidate_ = false;
    std::size_t candidateSince_ = 0;
    std::size_t stateSince_ = 0;

    // Timing and letters. Each sender has his own: a keyer's weight makes marks longer and gaps shorter, a dash
    // may be more than three dots long, the gaps between letters and words longer than they should be (Farnsworth
    // spacing) or uneven. The lengths of marks and gaps are measured apart, as the means of their clusters: marks
    // of dots and of dashes and gaps within letters in hops, followed mark by mark; gaps between letters and
    // between words in units, from the last few dozen of them.
    struct Timing {
        double dotMark = 30, dashMark = 90, elementGap = 30;
        double letterUnits = 3, wordUnits = 7;
    };
    Timing timing_;
    double firstMark_ = -1;       // where the first mark began
    std::deque<double> spacing_;  // the last gaps between letters and words, in units
    int gapStage_ = 0;     // how much the gap under way has ended: 1 a letter, 2 a word, 3 a line, 4 a transmission
    double dotHops_ = 30;  // the unit: half a dot's mark and the gap after it, 20 WPM at 2 ms hops
    std::vector<Run> startRuns_;  // runs kept until the speed is known
    bool speedKnown_ = false;
    std::vector<double> elements_;  // mark lengths of the letter being received, in hops
    double letterStart_ = 0;
    double lastMarkEnd_ = 0;
    std::deque<double> history_;                   // the power of the last seconds, for the word templates
    std::deque<std::complex<double>> hopHistory_;  // the hops themselves, for the frame search
    std::size_t historyStart_ = 0;                 // the hop of history_.front()
    std::vector<Letter> word_;
    std::vector<std::string> line_;  // the words of the current transmission, for the frame model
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
    std::vector<SpanSymbol> span_;  // the symbols of the transmission being received
    std::size_t spanStart_ = 0;     // the hop it began at
    // The letters of the transmission as the letter reader alone reads them, from the sender's own timing.
    struct PlainLetter {
        double startHop, endHop;
        char character;
        double confidence;
        std::size_t elements;  // marks
    };
    std::vector<PlainLetter> spanLetters_;
    std::vector<DecodedSymbol> out_;
    std::string outLine_;  // the line of out_ being written
    bool lineHasText_ = false;
};

}  // namespace qualt1::morse
