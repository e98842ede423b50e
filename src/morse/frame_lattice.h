#pragma once

// The frame lattice: a beacon frame's places on a time grid of stepsPerDot steps to the dot, and the search over
// one stretch of a transmission at one speed by dynamic programming, weighed against free Morse text, with each
// place's max-marginals (how the frame search works as a whole is told in frame_search.cpp). Private to the Morse
// library.

#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "beacon_format.h"
#include "dot_evidence.h"
#include "morse_code.h"

namespace qualt1::morse::detail {

constexpr int stepsPerDot = 4;  // the time grid of the search
constexpr int slack = 2;        // steps a gap may be shorter or longer than it should
constexpr int maxWeight = 2;    // steps a keyer's weight may make marks longer or shorter, half a dot
constexpr int frameLength = static_cast<int>(beacon::frameLength);
constexpr float impossible = -1e30f;
// A character of free text: choosing it among all, and its gap between short and long.
inline const float textCost = static_cast<float>(std::log(static_cast<double>(alphabet().size())) + std::log(2.0));

// A character's keying on the time grid: its length from the start of its first mark to the end of its last,
// and its marks.
struct Keyed {
    char character = 0;
    int steps = 0;
    std::vector<std::pair<int, int>> on;
};

// The alphabet as a keyer with a weight of so many steps keys it: each mark that much longer, the gap after it
// that much shorter (from -maxWeight to maxWeight).
const std::vector<Keyed>& keyedAlphabet(int weight = 0);

inline std::size_t indexOf(char c)
{
    return alphabet().find(c);
}

// The characters each place of a frame allows, as indices into keyedAlphabet(), and the gap before it.
struct Slot {
    std::vector<std::size_t> letters;
    int gapSteps = 0;
    bool read = true;  // the closing characters are never read
};

const std::array<Slot, frameLength>& frameSlots();

// How a sender keys: his weight (each mark so many steps of the grid longer, the gap after it as much shorter),
// and the gap he leaves between letters, in steps; Farnsworth spacing stretches it, and the word gap with it.
struct Sending {
    int weight = 0;
    int letterSteps = letterGapDots * stepsPerDot;
    int wordSteps = wordGapDots * stepsPerDot;
};

// The sender's keying as the frame search takes it: his weight, and his gaps stretched as measured.
Sending sendingOf(int weight, double stretch);

// The search over one stretch of a transmission at one speed.
class Search {
public:
    // evidence: how the tone is heard in the transmission's hops, at its level at each hop.
    Search(const Evidence& evidence, std::size_t begin, std::size_t end, double dotHops, Sending sending);

    // The alphabet as the sender keys it, and a gap of so many steps a keyer leaves as he keys it.
    const std::vector<Keyed>& keyed() const { return *keyed_; }
    int keyerGap(int steps) const { return steps - weight_; }
    int weight() const { return weight_; }

    int steps() const { return steps_; }
    double hopOf(int step) const { return static_cast<double>(begin_) + step * stepHops_; }

    // Free text before and after a frame: the best score of text whose last character ends at each step (or of
    // no text at all) and of text after a character that ends at each step. Each character of free text costs
    // what choosing it among all of them says.
    void readText();

    // The beacon marker, with its blanks left out, and the gap before each of its characters.
    static std::string_view markerText() { return beacon::markerWithoutBlanks; }
    int markerGapBefore(std::size_t k) const;
    // The gap before a place of a frame, as the sender leaves it.
    int gapBefore(std::size_t k) const;

    // The beacon marker "HI HI DE QUALT1" before a frame: the best score of it ending at each step, after free
    // text or nothing. It is known text, so it costs nothing to choose.
    void readMarker();

    // The best of a character's ends at a step a gap before the next one starts, which may be a little shorter
    // or longer than it should be; and that end.
    std::pair<float, int> bestEnd(const std::vector<float>& finish, int nominal) const;

    // The stretch read as free text alone.
    double textOnly() const { return textOnly_; }

    // The best reading with a frame: its score, each character's letter index and start step, and where the
    // characters of the beacon marker before it start, if it has one.
    struct Path {
        double score = impossible;
        std::array<std::size_t, frameLength> letters{};
        std::array<int, frameLength> starts{};
        std::vector<int> markerStarts;
    };

    Path bestFrame();

    // The best score of a reading with each candidate at each place of the frame, found with a backward pass
    // over the tables of the last bestFrame().
    // Only readings that place each character near where the best one does count: another frame in the same
    // stretch is another frame, not a doubt about this one.
    std::array<std::vector<float>, frameLength> maxMarginals(const Path& path) const;

private:
    std::size_t begin_;
    double stepHops_;
    int weight_;
    int letterSteps_, wordSteps_;
    const std::vector<Keyed>* keyed_;
    int steps_ = 0;
    std::vector<std::vector<float>> scores_;  // by character and start step
    // By place and step: the best score up to a character's start, and up to its end.
    std::vector<std::vector<float>> start_, finish_;
    std::vector<std::vector<std::uint8_t>> endLetter_;
    std::vector<float> before_, after_;             // free text before a frame's start, after its end
    std::vector<std::vector<float>> markerFinish_;  // by character of the marker and step
    std::vector<bool> viaMarker_;                   // whether the best start of a frame at a step follows the marker
    float textOnly_ = 0;
};

}  // namespace qualt1::morse::detail
