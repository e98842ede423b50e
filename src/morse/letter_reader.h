#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <vector>

#include "slicer.h"

namespace qualt1::morse {

// Timing and letters. Each sender has his own: a keyer's weight makes marks longer and gaps shorter, a dash
// may be more than three dots long, the gaps between letters and words longer than they should be (Farnsworth
// spacing) or uneven. The lengths of marks and gaps are measured apart, as the means of their clusters: marks
// of dots and of dashes and gaps within letters in hops, followed mark by mark; gaps between letters and
// between words in units, from the last few dozen of them.
struct SenderTiming {
    double dotMark = 30, dashMark = 90, elementGap = 30;
    double letterUnits = 3, wordUnits = 7;
};

struct Candidate {
    char character;
    double logLikelihood;
};

// A letter as its marks were heard: the characters it may be, each with how likely its marks make it.
struct Letter {
    std::vector<Candidate> candidates;  // best first
    double time;
    double startHop;  // the letter's first mark starts, its last mark ends
    double endHop;
};

// A letter as the letter reader alone reads it, from the sender's own timing.
struct PlainLetter {
    double startHop, endHop;
    char character;
    double confidence;
    std::size_t elements;  // marks
};

// What the letter reader hands on, as it reads it.
class LetterListener {
public:
    virtual void speedLearnt(double dotHops) = 0;  // the sender's speed is first known
    virtual void letterRead(const PlainLetter& letter) = 0;
    virtual void wordRead(std::vector<Letter> word) = 0;
    virtual void lineEnded() = 0;
    // A transmission (or a part of one too long to keep) is over: its keying lies between the two hops. early:
    // whether it was ended before a pause as long as one between transmissions (a whole frame's letters counted,
    // or a part too long to keep), so that more of it may follow.
    virtual void transmissionEnded(std::size_t startHop, double endHop, bool early) = 0;

protected:
    ~LetterListener() = default;
};

// Turns the marks and gaps of the key into letters, words, lines and transmissions, by the sender's own timing,
// which it learns from the first marks and then follows.
class LetterReader {
public:
    LetterReader(double hopSeconds, LetterListener& listener);

    // The first transmission starts at this hop.
    void startAt(std::size_t hop) { spanStart_ = hop; }
    void onRun(const Run& run);
    // The gap under way, while it goes on.
    void onGapSoFar(const Run& gap);
    // The recording ends with this run.
    void onLastRun(const Run& run);
    // The recording ends at this hop.
    void finish(double endHop);

    const SenderTiming& timing() const { return timing_; }
    double dotHops() const { return dotHops_; }
    // How the signal is heard as a gap goes on: whether clearly (0 dB and more in 2500 Hz), and the level of the
    // marks before the gap. A transmission heard clearly at some time is held through a fade, and a gap after
    // marks that had faded well below the transmission's strongest is no pause.
    void noteSignal(bool clear, double marksLevel)
    {
        clear_ = clear_ || clear;
        strongestMarks_ = std::max(strongestMarks_, marksLevel);
        faded_ = marksLevel < fadedMarks * strongestMarks_;
    }

private:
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
    void endTransmission(double endHop, bool early = false);

    double hopSeconds_;
    bool clear_ = false;
    double strongestMarks_ = 0;
    bool faded_ = false;
    static constexpr double fadedMarks = 0.25;  // 6 dB below the strongest
    LetterListener& listener_;
    SenderTiming timing_;
    double firstMark_ = -1;       // where the first mark began
    std::deque<double> spacing_;  // the last gaps between letters and words, in units
    int gapStage_ = 0;  // how much the gap under way has ended: 1 a letter, 2 a word, 3 a line, 4 a transmission
    double dotHops_;    // the unit: half a dot's mark and the gap after it, at first 20 WPM
    std::vector<Run> startRuns_;  // runs kept until the speed is known
    bool speedKnown_ = false;
    std::vector<double> elements_;  // mark lengths of the letter being received, in hops
    double letterStart_ = 0;
    double lastMarkEnd_ = 0;
    std::vector<Letter> word_;
    std::size_t spanStart_ = 0;      // the hop the transmission being received began at
    std::size_t lettersInSpan_ = 0;  // the letters read since then
};

}  // namespace qualt1::morse
