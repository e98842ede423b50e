#include "keying_checks.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "dot_evidence.h"
#include "morse_code.h"

namespace qualt1::morse::detail {
namespace {

// How far a dot's time must lean the other way (as a share of what the tone gives there) for a place of a frame to
// be in doubt whatever the frame as a whole says.
constexpr double misfitShare = 0.5;
// How much better (as a log-likelihood ratio, some 3000 times) another character must fit the keying heard than
// the one read, each free to be timed as a sender keys it, for the place to be in doubt.
constexpr double looseMargin = 8;
// A dot's time of tone in a gap about a word read by itself stands out of the noise beyond doubt where its
// coherent power is this many times the noise's (noise alone reaches it about once in 10^11 dots' times), and
// holds the tone steadily where that is more than this share of all its power.
constexpr double clearTone = 25;
constexpr double steadyShare = 0.5;
constexpr int leastLetterGap = stepsPerDot * 3 / 2;  // the least gap a sender leaves between two characters

// The best score of a character's keying laid over part of a transmission with each element free to move, as a
// sender keying by hand or with a keyer of his own times them: dots of three quarters of a dot to a dot and a half,
// dashes of two and a half dots to four, gaps between them of half a dot to a dot and a half; its first mark
// starting between two steps and its last ending by a third. marks keeps the evidence of each mark worked out,
// by start and length, for the next character laid over the same stretch.
double looseFit(const Evidence& evidence, const Grid& grid, std::string_view code, int firstFrom, int firstTo,
                int lastBy, std::vector<double>& marks)
{
    if (code.empty() || firstFrom > firstTo || firstTo >= lastBy) return impossible;
    const int width = lastBy - firstFrom + 1;
    // A mark's evidence, each dot's time of it (and the rest) heard as a whole.
    marks.resize(static_cast<std::size_t>(width) * (4 * stepsPerDot + 1), std::nan(""));
    const auto mark = [&](int a, int length) {
        double& m =
            marks[static_cast<std::size_t>(a - firstFrom) * (4 * stepsPerDot + 1) + static_cast<std::size_t>(length)];
        if (std::isnan(m)) {
            m = 0;
            for (int x = a; x < a + length; x += stepsPerDot) {
                const double from = grid.hopOf(x), to = grid.hopOf(std::min(x + stepsPerDot, a + length));
                m += evidence.tone(from, to - from).evidence;
            }
        }
        return m;
    };
    std::vector<double> best(static_cast<std::size_t>(width + 1), impossible), next;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const bool dot = code[i] == '.';
        const int shortest = dot ? stepsPerDot * 3 / 4 : stepsPerDot * 5 / 2;
        const int longest = dot ? stepsPerDot * 3 / 2 : stepsPerDot * 4;
        next.assign(best.size(), impossible);
        for (int a = firstFrom; a <= lastBy; ++a) {
            double before = impossible;
            if (i == 0) {
                if (a <= firstTo) before = 0;
            } else {
                for (int gap = stepsPerDot / 2; gap <= stepsPerDot * 3 / 2; ++gap)
                    if (a - gap >= firstFrom)
                        before = std::max(before, best[static_cast<std::size_t>(a - gap - firstFrom)]);
            }
            if (before <= impossible) continue;
            for (int length = shortest; length <= longest && a + length <= lastBy; ++length) {
                double& to = next[static_cast<std::size_t>(a + length - firstFrom)];
                to = std::max(to, before + mark(a, length));
            }
        }
        best.swap(next);
    }
    return *std::max_element(best.begin(), best.end());
}

}  // namespace

// Whether a dot's time from a hop is more likely silent than keyed, by more than misfitShare of what the tone
// gives there: a mark the signal plainly does not hold.
bool markSilent(const Evidence& evidence, double from, double dot)
{
    const Evidence::Tone tone = evidence.tone(from, dot);
    return tone.evidence < -misfitShare * tone.silent;
}

// Whether a mark centred on a hop lies in a fade too deep to vouch for itself: the tone's level there sunk to half
// the strongest, and the dot's time about the middle holding tone less than dotSnr above the noise.
bool faintMark(const Evidence& evidence, double strongest, double middle, double dot, double dotSnr)
{
    if (evidence.level(middle) >= strongest / 2) return false;
    const double held = evidence.heard(middle - dot / 2, dot) * dot;
    return held < dotSnr * evidence.noise();
}

// Whether a gap between two hops holds a dot's time of tone by more than misfitShare of what a mark as loud as
// those either side of it would give: a gap of up to a dot and a half in its middle, a longer one anywhere from
// half a dot in from either end, a dot's time every half dot so that a mark wherever it falls fills one of them
// at least three quarters. Half a dot of a mark straying into a gap, as hand keying and a keyer's weight do,
// stays within that; a whole dot's time of tone where a reading has none does not.
bool gapKeyed(const Evidence& evidence, double from, double to, double dot)
{
    const double amplitude = std::max(evidence.level(from - dot / 2), evidence.level(to + dot / 2));
    const auto keyed = [&](double at) {
        const Evidence::Tone tone = evidence.tone(amplitude, at, dot);
        return tone.evidence > misfitShare * tone.keyed;
    };
    if (to - from <= 1.5 * dot) return keyed((from + to) / 2 - dot / 2);
    for (double at = from + dot / 2; at + dot <= to - dot / 2; at += dot / 2)
        if (keyed(at)) return true;
    return false;
}

// Whether a gap between two hops holds, from a dot after its start to a dot before its end, a dot's time of a
// steady tone that stands out of the noise beyond doubt, however faint beside the marks about it: a mark that a
// receiver's AGC, turned down by a crash, left faint. Only a dot's time that holds the tone steadily (its coherent
// sum carries most of its power) counts, which the noise of a crash does not. power: the running sum of the hops'
// powers.
bool gapHoldsTone(const std::vector<std::complex<double>>& prefix, const std::vector<double>& power, double noise,
                  double from, double to, double dot)
{
    const auto powerOver = [&](double a, double b) {
        const auto at = [&](double hop) {
            return power[static_cast<std::size_t>(
                std::clamp(std::round(hop), 0.0, static_cast<double>(power.size() - 1)))];
        };
        return at(b) - at(a);
    };
    const auto holds = [&](double at) {
        const double coherent = std::norm(sumOver(prefix, at, at + dot)) / dot;
        return coherent > clearTone * noise && coherent > steadyShare * powerOver(at, at + dot);
    };
    // Every quarter dot, and the dot's time that ends a dot before the gap's end, where a first mark would be.
    const double last = to - 2 * dot;
    if (last < from + dot) return false;
    for (double at = from + dot; at < last; at += dot / 4)
        if (holds(at)) return true;
    return holds(last);
}

// The places of a frame whose reading the keying heard contradicts: a dot's time of a mark that is more
// likely silent than keyed, or a dot's time within a gap (half a dot in from either end) that is keyed by more than
// half what a mark would give. Half a dot of a mark straying into a gap, as hand keying and a keyer's weight do,
// stays within that; a whole dot's time of tone where the reading has none does not. A gap between two
// characters puts both in doubt.
std::vector<std::size_t> misfits(const Search& s, const Search::Path& path, const Evidence& evidence, double dotHops)
{
    const auto& keyed = s.keyed();
    std::vector<std::size_t> places;
    for (std::size_t k = 0; k < frameLength; ++k) {
        const Keyed& c = keyed[path.letters[k]];
        const int start = path.starts[k];
        bool misfit = false;
        for (std::size_t m = 0; m < c.on.size() && !misfit; ++m) {
            const auto [a, b] = c.on[m];
            // Each dot's time of the mark, at the level where it is: a long character lasts a second, through
            // a fade.
            for (int block = a; block < b && !misfit; block += stepsPerDot) {
                // A mark a keyer's weight makes a little longer than whole dots ends in the dot's time before.
                const int length = std::min(stepsPerDot, b - block);
                if (length < stepsPerDot && block > a) break;
                misfit = markSilent(evidence, s.hopOf(start + block), dotHops * length / stepsPerDot);
            }
            if (m > 0 && !misfit)
                misfit = gapKeyed(evidence, s.hopOf(start + c.on[m - 1].second), s.hopOf(start + a), dotHops);
        }
        if (misfit) places.push_back(k);
    }
    // A gap between two characters puts both in doubt.
    for (std::size_t k = 0; k + 1 < frameLength; ++k) {
        const int end = path.starts[k] + keyed[path.letters[k]].steps;
        if (gapKeyed(evidence, s.hopOf(end), s.hopOf(path.starts[k + 1]), dotHops)) {
            places.push_back(k);
            places.push_back(k + 1);
        }
    }
    return places;
}

bool fitsBetter(const Evidence& evidence, const Grid& grid, char read, std::string_view others, int firstFrom,
                int firstTo, int lastBy)
{
    std::vector<double> marks;
    const double fit = looseFit(evidence, grid, codeOf(read), firstFrom, firstTo, lastBy, marks);
    return std::any_of(others.begin(), others.end(), [&](char other) {
        return other != read &&
               looseFit(evidence, grid, codeOf(other), firstFrom, firstTo, lastBy, marks) > fit + looseMargin;
    });
}

// The places of a frame where another character the place allows fits the keying heard better than the one read,
// once each is free to be timed as a sender keys it: a dot lost or added in the frame's exact timing (hand
// keying, a keyer's weight) can leave the one read ahead there, and only the loose fit shows it.
std::vector<std::size_t> looselyDoubtful(const Search& s, const Search::Path& path, const Evidence& evidence)
{
    const auto& keyed = s.keyed();
    const auto& slots = frameSlots();
    const Grid grid{s.hopOf(0), s.hopOf(1) - s.hopOf(0)};
    std::vector<std::size_t> places;
    for (std::size_t k = 0; k < frameLength; ++k) {
        if (!slots[k].read) continue;
        const Keyed& c = keyed[path.letters[k]];
        const int start = path.starts[k];
        const int previousEnd =
            k > 0 ? path.starts[k - 1] + keyed[path.letters[k - 1]].steps : start - wordGapDots * stepsPerDot;
        std::string others;
        for (const std::size_t other : slots[k].letters) others += keyed[other].character;
        if (fitsBetter(evidence, grid, c.character, others, std::max(0, previousEnd + leastLetterGap),
                       start + stepsPerDot, std::min(s.steps() - 1, path.starts[k + 1] - leastLetterGap)))
            places.push_back(k);
    }
    return places;
}

// The marks of a word as a keyer sends it, and its length in dots from its first mark's start to its last's end;
// none if a character of it has no Morse code.
std::vector<WordMark> keyedWord(std::string_view word, double& units)
{
    units = 0;
    std::vector<WordMark> marks;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const std::string_view code = codeOf(word[i]);
        if (code.empty()) return {};
        if (i > 0) units += letterGapDots;
        for (std::size_t e = 0; e < code.size(); ++e) {
            if (e > 0) units += 1;
            const double length = code[e] == '.' ? 1 : dashDots;
            marks.push_back({i, units, units + length});
            units += length;
        }
    }
    return marks;
}

}  // namespace qualt1::morse::detail
