#pragma once

// The keying checks: whether the keying heard in a transmission contradicts a reading, mark by mark and gap by
// gap, where a fade is too deep to vouch for a mark, and whether another character fits better once each is timed
// as a sender keys it. The frame search uses them on the frames it finds, the CW decoder on the words it reads.
// Private to the Morse library.

#include <complex>
#include <cstddef>
#include <string_view>
#include <vector>

#include "dot_evidence.h"
#include "frame_lattice.h"

namespace qualt1::morse::detail {

// Whether a dot's time from a hop is more likely silent than keyed, by more than misfitShare of what the tone
// gives there: a mark the signal plainly does not hold.
bool markSilent(const Evidence& evidence, double from, double dot);

// A dot's time of tone this little above the noise (power, 10 dB) where the tone has faded says too little for the
// characters of a frame after it to be sure of their places: the fade may hide more or fewer characters than the
// frame's timing fits in it.
inline constexpr double fadedDotSnr = 10;

// Whether a mark centred on a hop lies in a fade too deep to vouch for itself: the tone's level there sunk to half
// the strongest, and the dot's time about the middle holding tone less than dotSnr above the noise.
bool faintMark(const Evidence& evidence, double strongest, double middle, double dot, double dotSnr = fadedDotSnr);

// Whether a gap between two hops holds a dot's time of tone by more than misfitShare of what a mark as loud as
// those either side of it would give: a gap of up to a dot and a half in its middle, a longer one anywhere from
// half a dot in from either end, a dot's time every half dot so that a mark wherever it falls fills one of them
// at least three quarters. Half a dot of a mark straying into a gap, as hand keying and a keyer's weight do,
// stays within that; a whole dot's time of tone where a reading has none does not.
bool gapKeyed(const Evidence& evidence, double from, double to, double dot);

// Whether a gap between two hops holds, from a dot after its start to a dot before its end, a dot's time of a
// steady tone that stands out of the noise beyond doubt, however faint beside the marks about it: a mark that a
// receiver's AGC, turned down by a crash, left faint. Only a dot's time that holds the tone steadily (its coherent
// sum carries most of its power) counts, which the noise of a crash does not. power: the running sum of the hops'
// powers.
bool gapHoldsTone(const std::vector<std::complex<double>>& prefix, const std::vector<double>& power, double noise,
                  double from, double to, double dot);

// The places of a frame whose reading the keying heard contradicts: a dot's time of a mark that is more
// likely silent than keyed, or a dot's time within a gap (half a dot in from either end) that is keyed by more than
// half what a mark would give. Half a dot of a mark straying into a gap, as hand keying and a keyer's weight do,
// stays within that; a whole dot's time of tone where the reading has none does not. A gap between two
// characters puts both in doubt.
std::vector<std::size_t> misfits(const Search& s, const Search::Path& path, const Evidence& evidence, double dotHops);

// A time grid of stepsPerDot steps to the dot from a hop.
struct Grid {
    double origin = 0, stepHops = 1;
    double hopOf(int step) const { return origin + step * stepHops; }
};

// Whether another character of those given fits the keying heard better than the one read, by more than
// looseMargin, once each is free to be timed as a sender keys it (see looseFit).
bool fitsBetter(const Evidence& evidence, const Grid& grid, char read, std::string_view others, int firstFrom,
                int firstTo, int lastBy);

// The places of a frame where another character the place allows fits the keying heard better than the one read,
// once each is free to be timed as a sender keys it: a dot lost or added in the frame's exact timing (hand
// keying, a keyer's weight) can leave the one read ahead there, and only the loose fit shows it.
std::vector<std::size_t> looselyDoubtful(const Search& s, const Search::Path& path, const Evidence& evidence);

// A mark of a word laid over where it was heard, as a keyer sends it: dashes three dots long, letters three apart.
struct WordMark {
    std::size_t letter;
    double from, to;  // in dots from the word's first mark
};

// The marks of a word as a keyer sends it, and its length in dots from its first mark's start to its last's end;
// none if a character of it has no Morse code.
std::vector<WordMark> keyedWord(std::string_view word, double& units);

}  // namespace qualt1::morse::detail
