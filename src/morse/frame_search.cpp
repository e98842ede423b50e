// The frame search reads a transmission as a whole: the best beacon frame over a stretch of it, found by dynamic
// programming over a lattice, weighed against free Morse text.
//
// The lattice. Time runs on a grid of stepsPerDot (4) steps to the dot, from the stretch's first hop. At each step
// each character has a score: the log-likelihood ratio of its keying (dots one dot long, dashes three, a dot's gap
// between them) against no tone, each dot's time summed coherently and taken as log I0 of the sum less what the
// tone would give on average, a dash being three dots in a row. A frame has 29 places: a kind letter, two figures,
// twelve pairs of cut-number characters and a closing pair of any letters or figures. The states are, for each
// place and step, the best score of a frame read up to that place's character starting there (start_) and ending
// there (finish_, with the character that ends it), and likewise for the marker's characters and free text.
//
// The recurrences. A character ends where it starts plus its length: finish_ at the end is the best, over the
// characters its place allows, of start_ plus the character's score. The next place starts a gap after an end,
// seven dots before each pair and three within a word, the gap free to be up to slack (2) steps, half a dot,
// shorter or longer. The first place starts either after free text (before_: the best text ending a word gap, less
// slack, earlier, or none) or after the marker "HI HI DE QUALT1", its blanks left out, chained in the same way from
// free text with three or seven dots before each character, whichever scores more. After the last place comes
// free text again (after_: the best text starting at least a word gap on, or none). What is maximised is the
// whole chain: text, marker, header, pairs and text after, ending at the best step. Free text itself is the best
// chain of any characters at least a letter gap apart (less slack), which alone gives textOnly_.
//
// The prior. Each character of free text costs textCost, the log of the alphabet's size plus log 2: choosing it
// among all, and its gap between short and long. A frame pays the log of how many characters each of its places
// allows, summed over the places; the marker, being known text, costs nothing. A frame is taken only where its
// score, so paid for, is at least that of free text alone over the stretch, so noise and other text give none.
//
// Farnsworth spacing (letters at one speed, the gaps between them stretched to a slower one): where the letter
// reader measures letter gaps a dot and more longer than three, the gaps of the frame, the marker and free text
// before and after are stretched as measured, word gaps as much, and once the speed is fitted the two gaps are fitted
// in the same way a step at a time; where the frames so read are not all sure, they are read with a keyer's gaps too
// (a fade or noise can make gaps seem long), and the reading with more frames, or fewer characters in doubt, is
// taken. The tone's level is measured over blocks and reaches stretched as much.
//
// The speed is fitted by climbing: the frame's score at dot lengths from the one measured, in steps of 4, 2 and 1
// per cent within -20 and +25 per cent of it, from it and from 7 per cent either side; where no frame beats free
// text, from a third faster and slower as well. With the frame found, the tone's level is measured again over its
// marks and the search run again if it was too high. Each character's certainty comes from the best scores with
// each of its candidates in its place (max-marginals, from readings that place it near where the best one does).
// The read characters' doubts are added from the surest on; once they add up to more than allowedDoubt (0.003)
// the rest are given as "?", as are the places whose keying plainly contradicts the frame and those where another
// character the place allows fits better once each is free to be timed as a sender keys it. The search then looks
// for more frames before and after the one found.
//
// The hops. The tone follower wanders a little in noise, which spoils the sums over each dot's time; before the
// search the hops are turned back by the drift left in them, measured over the whole transmission (steadied).

#include "frame_search.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <optional>
#include <string_view>

#include "beacon_text.h"
#include "morse_code.h"

namespace qualt1::morse {
namespace {

constexpr int stepsPerDot = 4;  // the time grid of the search
constexpr int slack = 2;        // steps a gap may be shorter or longer than it should
constexpr int maxWeight = 2;    // steps a keyer's weight may make marks longer or shorter, half a dot
constexpr int frameLength = static_cast<int>(beacon::frameLength);
constexpr float impossible = -1e30f;
// A character of free text: choosing it among all, and its gap between short and long.
const float textCost = static_cast<float>(std::log(static_cast<double>(alphabet().size())) + std::log(2.0));
// How likely a frame may be wrong in a character that is read and not given as "?". Set so that frames deep in
// noise come out flagged rather than wrong.
constexpr double allowedDoubt = 0.003;
// How far a dot's time must lean the other way (as a share of what the tone gives there) for a place of a frame to
// be in doubt whatever the frame as a whole says.
constexpr double misfitShare = 0.5;
// How the tone's remaining drift is measured over a transmission: over this many dots, where it stands out of
// the noise by this many times its spread.
constexpr double steadyDots = 8, steadyStandOut = 3;
// How much better (as a log-likelihood ratio, some 3000 times) another character must fit the keying heard than
// the one read, each free to be timed as a sender keys it, for the place to be in doubt.
constexpr double looseMargin = 8;
// A dot's time of tone in a gap about a word read by itself stands out of the noise beyond doubt where its
// coherent power is this many times the noise's (noise alone reaches it about once in 10^11 dots' times), and
// holds the tone steadily where that is more than this share of all its power.
constexpr double clearTone = 25;
constexpr double steadyShare = 0.5;
// How far either side of a place the tone's level there is measured, in dots: from the middle of a word gap, a
// mark of the next letter is within reach.
constexpr double levelDots = 4;
// The dot's signal-to-noise ratios (power) from which that close measure starts to count, and from which it counts
// in full: about -6 and 0 dB in 2500 Hz at 20 WPM.
constexpr double closeFromSnr = 40, closeFullSnr = 150;
// A dot's time of tone this little above the noise (power, 10 dB) where the tone has faded says too little for a
// character of a frame to be read there.
constexpr double fadedDotSnr = 10;
// The tone stands at its full level where it is at least this share of the strongest (3 dB down).
constexpr double fullLevel = 0.7;
// Letter gaps the sender stretches (Farnsworth spacing) from this many dots, up to the longest taken.
constexpr double farnsworthLeast = letterGapDots + 1, farnsworthMost = 12;
constexpr int leastLetterGap = stepsPerDot * 3 / 2;  // the least gap a sender leaves between two characters

// A character's keying on the time grid: its length from the start of its first mark to the end of its last,
// and its marks.
struct Keyed {
    char character = 0;
    int steps = 0;
    std::vector<std::pair<int, int>> on;
};

// The alphabet as a keyer with a weight of so many steps keys it: each mark that much longer, the gap after it
// that much shorter (from -maxWeight to maxWeight).
const std::vector<Keyed>& keyedAlphabet(int weight = 0)
{
    static const std::array<std::vector<Keyed>, 2 * maxWeight + 1> all = [] {
        std::array<std::vector<Keyed>, 2 * maxWeight + 1> byWeight;
        for (int w = -maxWeight; w <= maxWeight; ++w) {
            std::vector<Keyed>& keyed = byWeight[static_cast<std::size_t>(w + maxWeight)];
            for (const char c : alphabet()) {
                Keyed k;
                k.character = c;
                int at = 0;
                for (const char element : codeOf(c)) {
                    if (!k.on.empty()) at += stepsPerDot;
                    const int length = (element == '.' ? 1 : 3) * stepsPerDot;
                    k.on.emplace_back(at, at + length + w);
                    at += length;
                }
                k.steps = at + w;
                keyed.push_back(std::move(k));
            }
        }
        return byWeight;
    }();
    return all[static_cast<std::size_t>(std::clamp(weight, -maxWeight, maxWeight) + maxWeight)];
}

std::size_t indexOf(char c)
{
    return alphabet().find(c);
}

// The characters each place of a frame allows, as indices into keyedAlphabet(), and the gap before it.
struct Slot {
    std::vector<std::size_t> letters;
    int gapSteps = 0;
    bool read = true;  // the closing characters are never read
};

const std::array<Slot, frameLength>& frameSlots()
{
    static const std::array<Slot, frameLength> slots = [] {
        std::array<Slot, frameLength> s;
        const auto fill = [](Slot& slot, std::string_view characters) {
            for (const char c : characters) slot.letters.push_back(indexOf(c));
        };
        for (int k = 0; k < frameLength; ++k) {
            Slot& slot = s[static_cast<std::size_t>(k)];
            if (k == 0) {
                fill(slot, beacon::kindLetters);
            } else if (k <= 2) {
                fill(slot, figures);
            } else if (k < 27) {
                fill(slot, beacon::cutNumbers);
            } else {
                fill(slot, alphanumerics);
                slot.read = false;
            }
            // A word gap of seven dots before each pair, a letter gap of three within a word.
            slot.gapSteps = (k >= 3 && k % 2 == 1 ? wordGapDots : letterGapDots) * stepsPerDot;
        }
        return s;
    }();
    return slots;
}

// log I0(x), after Abramowitz and Stegun 9.8.1 and 9.8.2.
double logBesselI0(double x)
{
    if (x < 3.75) {
        const double t = (x / 3.75) * (x / 3.75);
        return std::log(
            1 +
            t * (3.5156229 + t * (3.0899424 + t * (1.2067492 + t * (0.2659732 + t * (0.0360768 + t * 0.0045813))))));
    }
    const double t = 3.75 / x;
    const double p =
        0.39894228 +
        t * (0.01328592 +
             t * (0.00225319 +
                  t * (-0.00157565 +
                       t * (0.00916281 + t * (-0.02057706 + t * (0.02635537 + t * (-0.01647633 + t * 0.00392377)))))));
    return x - 0.5 * std::log(x) + std::log(p);
}

// The sum of the hops between two points, which may fall between hops, from their running sum.
std::complex<double> sumOver(const std::vector<std::complex<double>>& prefix, double from, double to)
{
    const auto at = [&](double hop) {
        hop = std::clamp(hop, 0.0, static_cast<double>(prefix.size() - 1));
        const auto whole = std::min(static_cast<std::size_t>(hop), prefix.size() - 2);
        return prefix[whole] + (hop - static_cast<double>(whole)) * (prefix[whole + 1] - prefix[whole]);
    };
    return at(to) - at(from);
}

// The tone's level at a hop.
double levelAt(const std::vector<double>& level, double hop)
{
    return level[std::min(level.size() - 1, static_cast<std::size_t>(std::max(0.0, hop)))];
}

// The log-likelihood ratio of the tone at an amplitude against its absence over a stretch of hops, and what it
// comes to on average where the tone is there (its negative where it is not). The amplitude is that of the
// marks nearby: the level followed through fading runs low in a long gap.
std::pair<double, double> toneEvidence(const std::vector<std::complex<double>>& prefix, double amplitude, double noise,
                                       double from, double hops)
{
    const double sum = std::abs(sumOver(prefix, from, from + hops));
    const double expected = hops * amplitude * amplitude / noise;
    return {logBesselI0(2 * amplitude * sum / noise) - expected, expected};
}

// Whether a dot's time from a hop is more likely silent than keyed, by more than misfitShare of what the tone
// gives there: a mark the signal plainly does not hold.
bool markSilent(const std::vector<std::complex<double>>& prefix, const std::vector<double>& level, double noise,
                double from, double dot)
{
    const auto [evidence, expected] = toneEvidence(prefix, levelAt(level, from + dot / 2), noise, from, dot);
    return evidence < -misfitShare * expected;
}

// Whether a mark centred on a hop lies in a fade too deep to vouch for itself: the tone's level there sunk to half
// the strongest, and the dot's time about the middle holding tone less than fadedDotSnr above the noise.
bool faintMark(const std::vector<std::complex<double>>& prefix, const std::vector<double>& level, double noise,
               double strongest, double middle, double dot)
{
    if (levelAt(level, middle) >= strongest / 2) return false;
    const double held = std::norm(sumOver(prefix, middle - dot / 2, middle + dot / 2)) / dot - noise;
    return held < fadedDotSnr * noise;
}

// Whether a gap between two hops holds a dot's time of tone by more than misfitShare of what a mark as loud as
// those either side of it would give: a gap of up to a dot and a half in its middle, a longer one anywhere from
// half a dot in from either end, a dot's time every half dot so that a mark wherever it falls fills one of them
// at least three quarters. Half a dot of a mark straying into a gap, as hand keying and a keyer's weight do,
// stays within that; a whole dot's time of tone where a reading has none does not.
bool gapKeyed(const std::vector<std::complex<double>>& prefix, const std::vector<double>& level, double noise,
              double from, double to, double dot)
{
    const double amplitude = std::max(levelAt(level, from - dot / 2), levelAt(level, to + dot / 2));
    const auto keyed = [&](double at) {
        const auto [evidence, expected] = toneEvidence(prefix, amplitude, noise, at, dot);
        return evidence > misfitShare * expected;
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

// The hops turned back by what is left of the tone's drift, as far as the transmission as a whole shows it. The
// tone follower, working as the hops come, wanders a little in noise; read whole, the phase's turning over half a
// dot, summed over several dots either side, measures where the tone stood better than it could. Where that sum
// stands out of the noise its turning is taken, between such places it is drawn straight, before the first and
// after the last it is held; where it never does, the hops are left as they are.
std::vector<std::complex<double>> steadied(const std::vector<std::complex<double>>& hops, double dotHops, double noise)
{
    const std::size_t n = hops.size();
    const auto lag = static_cast<std::size_t>(std::max(2.0, std::round(dotHops / 2)));
    const auto half = static_cast<std::size_t>(std::max(2.0, std::round(dotHops * steadyDots / 2)));
    if (n < 4 * lag + 2 * half) return hops;
    std::vector<std::complex<double>> prefix(n + 1);
    for (std::size_t h = 0; h < n; ++h) prefix[h + 1] = prefix[h] + hops[h];
    // The turning over half a dot, and its running sum.
    const std::size_t turns = n - 2 * lag + 1;
    std::vector<std::complex<double>> turned(turns + 1);
    for (std::size_t h = 0; h < turns; ++h)
        turned[h + 1] = turned[h] + (prefix[h + 2 * lag] - prefix[h + lag]) * std::conj(prefix[h + lag] - prefix[h]);
    // Noise alone sums to about this much.
    const double lagLength = static_cast<double>(lag);
    const double threshold = steadyStandOut * std::sqrt(static_cast<double>(2 * half) * lagLength) * lagLength * noise;
    std::vector<double> rate(turns, std::nan(""));
    bool any = false;
    for (std::size_t h = 0; h < turns; ++h) {
        const std::size_t from = h > half ? h - half : 0, to = std::min(turns, h + half);
        const std::complex<double> sum = turned[to] - turned[from];
        if (std::abs(sum) > threshold) {
            rate[h] = std::arg(sum) / lagLength;
            any = true;
        }
    }
    if (!any) return hops;
    // Between the places measured, drawn straight; held before the first and after the last.
    std::size_t last = turns;
    for (std::size_t h = 0; h < turns; ++h) {
        if (std::isnan(rate[h])) continue;
        if (last == turns) {
            for (std::size_t g = 0; g < h; ++g) rate[g] = rate[h];
        } else {
            for (std::size_t g = last + 1; g < h; ++g)
                rate[g] =
                    rate[last] + (rate[h] - rate[last]) * static_cast<double>(g - last) / static_cast<double>(h - last);
        }
        last = h;
    }
    for (std::size_t g = last + 1; g < turns; ++g) rate[g] = rate[last];
    // Each hop's turning is that measured over the dot around it.
    std::vector<std::complex<double>> out(n);
    double phase = 0;
    for (std::size_t h = 0; h < n; ++h) {
        const std::size_t at = std::min(turns - 1, h >= lag ? h - lag : 0);
        phase += rate[at];
        out[h] = hops[h] * std::polar(1.0, -phase);
    }
    return out;
}

// How a sender keys: his weight (each mark so many steps of the grid longer, the gap after it as much shorter),
// and the gap he leaves between letters, in steps; Farnsworth spacing stretches it, and the word gap with it.
struct Sending {
    int weight = 0;
    int letterSteps = letterGapDots * stepsPerDot;
    int wordSteps = wordGapDots * stepsPerDot;
};

// The search over one stretch of a transmission at one speed.
class Search {
public:
    // prefix: the running sum of the hops; level: the tone's amplitude at each hop; noise: the noise power of a
    // hop.
    Search(const std::vector<std::complex<double>>& prefix, const std::vector<double>& level, double noise,
           std::size_t begin, std::size_t end, double dotHops, Sending sending)
        : begin_(begin),
          stepHops_(dotHops / stepsPerDot),
          weight_(std::clamp(sending.weight, -maxWeight, maxWeight)),
          letterSteps_(sending.letterSteps),
          wordSteps_(sending.wordSteps),
          keyed_(&keyedAlphabet(weight_))
    {
        steps_ = static_cast<int>(static_cast<double>(end - begin) / stepHops_);
        const auto n = static_cast<std::size_t>(std::max(steps_, 0));
        // The evidence of a dot and of a dash starting at each step: the log-likelihood ratio of the tone being
        // there against its absence, summed coherently over each dot's time and added over the dots of a dash,
        // a keyer's weight adding to or taking from the last of them.
        const auto blockEvidence = [&](std::size_t s, int blockSteps) {
            const double from = hopOf(static_cast<int>(s)), hops = blockSteps * stepHops_;
            return static_cast<float>(toneEvidence(prefix, levelAt(level, from + hops / 2), noise, from, hops).first);
        };
        std::vector<float> dot(n + 3 * stepsPerDot, impossible);
        for (std::size_t s = 0; s < n; ++s) dot[s] = blockEvidence(s, stepsPerDot);
        const auto markOf = [&](int length) {
            std::vector<float> evidence(n, impossible);
            const int whole = length / stepsPerDot, rest = length % stepsPerDot;
            for (std::size_t s = 0; s + static_cast<std::size_t>(length) < n; ++s) {
                float sum = 0;
                for (int b = 0; b < whole; ++b) sum += dot[s + static_cast<std::size_t>(b * stepsPerDot)];
                if (rest > 0) sum += blockEvidence(s + static_cast<std::size_t>(whole * stepsPerDot), rest);
                evidence[s] = sum;
            }
            return evidence;
        };
        const std::vector<float> dotMark = markOf(stepsPerDot + weight_), dashMark = markOf(3 * stepsPerDot + weight_);
        const auto& keyed = *keyed_;
        scores_.assign(keyed.size(), std::vector<float>(n, impossible));
        for (std::size_t c = 0; c < keyed.size(); ++c)
            for (int s = 0; s + keyed[c].steps < steps_; ++s) {
                float score = 0;
                for (const auto& [a, b] : keyed[c].on) {
                    const auto at = static_cast<std::size_t>(s + a);
                    score += b - a == stepsPerDot + weight_ ? dotMark[at] : dashMark[at];
                }
                scores_[c][static_cast<std::size_t>(s)] = score;
            }
    }

    // The alphabet as the sender keys it, and a gap of so many steps a keyer leaves as he keys it.
    const std::vector<Keyed>& keyed() const { return *keyed_; }
    int keyerGap(int steps) const { return steps - weight_; }
    int weight() const { return weight_; }

    int steps() const { return steps_; }
    double hopOf(int step) const { return static_cast<double>(begin_) + step * stepHops_; }

    // Free text before and after a frame: the best score of text whose last character ends at each step (or of
    // no text at all) and of text after a character that ends at each step. Each character of free text costs
    // what choosing it among all of them says.
    void readText()
    {
        // Free text keeps at least a letter gap between its characters, and a word gap from a frame.
        const auto& keyed = *keyed_;
        const auto n = static_cast<std::size_t>(steps_);
        const auto minimumGap = static_cast<std::size_t>(keyerGap(letterGapDots * stepsPerDot) - slack);
        const auto frameGap = static_cast<std::size_t>(keyerGap(wordSteps_) - slack);
        std::vector<float> ends(n, impossible);
        before_.assign(n, 0.0f);
        float best = 0, bestForFrame = 0;
        for (std::size_t s = 0; s < n; ++s) {
            if (s >= minimumGap) best = std::max(best, ends[s - minimumGap]);
            if (s >= frameGap) bestForFrame = std::max(bestForFrame, ends[s - frameGap]);
            before_[s] = bestForFrame;
            for (std::size_t c = 0; c < keyed.size(); ++c) {
                const std::size_t e = s + static_cast<std::size_t>(keyed[c].steps);
                if (e < n && scores_[c][s] > impossible) ends[e] = std::max(ends[e], best - textCost + scores_[c][s]);
            }
        }
        after_.assign(n, 0.0f);
        std::vector<float> starts(n, impossible), later(n, 0.0f);  // later: the best text from a letter gap on
        float laterForText = impossible, laterForFrame = impossible;
        textOnly_ = 0;
        for (std::size_t x = n; x-- > 0;) {
            float start = impossible;
            for (std::size_t c = 0; c < keyed.size(); ++c) {
                const std::size_t e = x + static_cast<std::size_t>(keyed[c].steps);
                if (e < n && scores_[c][x] > impossible) start = std::max(start, scores_[c][x] - textCost + later[e]);
            }
            starts[x] = start;
            textOnly_ = std::max(textOnly_, start);
            if (x + minimumGap < n) laterForText = std::max(laterForText, starts[x + minimumGap]);
            if (x + frameGap < n) laterForFrame = std::max(laterForFrame, starts[x + frameGap]);
            later[x] = std::max(0.0f, laterForText);
            after_[x] = std::max(0.0f, laterForFrame);
        }
    }

    // The beacon marker, with its blanks left out, and the gap before each of its characters.
    static std::string_view markerText() { return beacon::markerWithoutBlanks; }
    int markerGapBefore(std::size_t k) const
    {
        return keyerGap(k == 2 || k == 4 || k == 6 ? wordSteps_ : letterSteps_);
    }
    // The gap before a place of a frame, as the sender leaves it.
    int gapBefore(std::size_t k) const
    {
        return keyerGap(frameSlots()[k].gapSteps == wordGapDots * stepsPerDot ? wordSteps_ : letterSteps_);
    }

    // The beacon marker "HI HI DE QUALT1" before a frame: the best score of it ending at each step, after free
    // text or nothing. It is known text, so it costs nothing to choose.
    void readMarker()
    {
        const auto& keyed = *keyed_;
        const auto n = static_cast<std::size_t>(steps_);
        const std::string_view marker = markerText();
        markerFinish_.assign(marker.size(), std::vector<float>(n, impossible));
        std::vector<float> start = before_;
        for (std::size_t k = 0; k < marker.size(); ++k) {
            if (k > 0)
                for (int s = 0; s < steps_; ++s)
                    start[static_cast<std::size_t>(s)] = bestEnd(markerFinish_[k - 1], s - markerGapBefore(k)).first;
            const std::size_t c = indexOf(marker[k]);
            const auto length = static_cast<std::size_t>(keyed[c].steps);
            for (std::size_t s = 0; s + length < n; ++s)
                if (start[s] > impossible && scores_[c][s] > impossible)
                    markerFinish_[k][s + length] = start[s] + scores_[c][s];
        }
    }

    // The best of a character's ends at a step a gap before the next one starts, which may be a little shorter
    // or longer than it should be; and that end.
    std::pair<float, int> bestEnd(const std::vector<float>& finish, int nominal) const
    {
        std::pair<float, int> best{impossible, -1};
        for (int e = std::max(0, nominal - slack); e <= std::min(steps_ - 1, nominal + slack); ++e)
            if (finish[static_cast<std::size_t>(e)] > best.first) best = {finish[static_cast<std::size_t>(e)], e};
        return best;
    }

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

    Path bestFrame()
    {
        const auto& slots = frameSlots();
        const auto& keyed = *keyed_;
        const auto n = static_cast<std::size_t>(steps_);
        readText();
        start_.assign(frameLength, std::vector<float>(n, impossible));
        finish_.assign(frameLength, std::vector<float>(n, impossible));
        endLetter_.assign(frameLength, std::vector<std::uint8_t>(n, 0));
        readMarker();
        start_[0] = before_;
        viaMarker_.assign(n, false);
        const int markerGap = keyerGap(wordSteps_);
        for (int s = 0; s < steps_; ++s) {
            const float marker = bestEnd(markerFinish_.back(), s - markerGap).first;
            if (marker > start_[0][static_cast<std::size_t>(s)]) {
                start_[0][static_cast<std::size_t>(s)] = marker;
                viaMarker_[static_cast<std::size_t>(s)] = true;
            }
        }
        double prior = 0;
        for (std::size_t k = 0; k < frameLength; ++k) {
            prior += std::log(static_cast<double>(slots[k].letters.size()));
            if (k > 0) {
                // The gap before this character may be a little shorter or longer than it should be.
                float* start = start_[k].data();
                const float* before = finish_[k - 1].data();
                const int gap = gapBefore(k);
                for (int d = -slack; d <= slack; ++d)
                    for (int s = std::max(0, gap + d); s < steps_; ++s)
                        start[s] = std::max(start[s], before[s - gap - d]);
            }
            // Impossible scores stay impossible when added to: they need no test in this, the inner loop.
            const float* start = start_[k].data();
            for (std::size_t i = 0; i < slots[k].letters.size(); ++i) {
                const std::size_t c = slots[k].letters[i];
                const auto length = static_cast<std::size_t>(keyed[c].steps);
                if (length >= n) continue;
                const float* score = scores_[c].data();
                float* finish = finish_[k].data() + length;
                std::uint8_t* letter = endLetter_[k].data() + length;
                const auto index = static_cast<std::uint8_t>(i);
                for (std::size_t s = 0; s + length < n; ++s) {
                    const float total = start[s] + score[s];
                    if (total > finish[s]) {
                        finish[s] = total;
                        letter[s] = index;
                    }
                }
            }
        }
        Path path;
        int t = -1;
        for (std::size_t s = 0; s < n; ++s) {
            const float last = finish_[frameLength - 1][s];
            if (last > impossible && last + after_[s] - prior > path.score) {
                path.score = last + after_[s] - prior;
                t = static_cast<int>(s);
            }
        }
        if (t < 0) return path;
        for (std::size_t k = frameLength; k-- > 0;) {
            const std::size_t c = slots[k].letters[endLetter_[k][static_cast<std::size_t>(t)]];
            path.letters[k] = c;
            const int s = t - keyed[c].steps;
            path.starts[k] = s;
            // The previous character ends where the gap before this one begins.
            if (k > 0) t = bestEnd(finish_[k - 1], s - gapBefore(k)).second;
        }
        if (viaMarker_[static_cast<std::size_t>(path.starts[0])]) {
            const std::string_view marker = markerText();
            path.markerStarts.resize(marker.size());
            t = bestEnd(markerFinish_.back(), path.starts[0] - markerGap).second;
            for (std::size_t k = marker.size(); k-- > 0;) {
                const int s = t - keyed[indexOf(marker[k])].steps;
                path.markerStarts[k] = s;
                if (k > 0) t = bestEnd(markerFinish_[k - 1], s - markerGapBefore(k)).second;
            }
        }
        return path;
    }

    // The best score of a reading with each candidate at each place of the frame, found with a backward pass
    // over the tables of the last bestFrame().
    // Only readings that place each character near where the best one does count: another frame in the same
    // stretch is another frame, not a doubt about this one.
    std::array<std::vector<float>, frameLength> maxMarginals(const Path& path) const
    {
        constexpr int near = 50 * stepsPerDot;
        const auto& slots = frameSlots();
        const auto& keyed = *keyed_;
        const auto n = static_cast<std::size_t>(steps_);
        std::array<std::vector<float>, frameLength> marginals;
        std::vector<float> after = after_;  // the best score of what follows this character, by its end
        for (std::size_t k = frameLength; k-- > 0;) {
            marginals[k].assign(slots[k].letters.size(), impossible);
            std::vector<float> fromStart(n, impossible);  // the best score of this and later characters
            for (std::size_t i = 0; i < slots[k].letters.size(); ++i) {
                const std::size_t c = slots[k].letters[i];
                const auto length = static_cast<std::size_t>(keyed[c].steps);
                const std::vector<float>& score = scores_[c];
                float best = impossible;
                for (std::size_t s = 0; s + length < n; ++s) {
                    if (score[s] <= impossible || after[s + length] <= impossible) continue;
                    const float rest = score[s] + after[s + length];
                    fromStart[s] = std::max(fromStart[s], rest);
                    if (start_[k][s] > impossible && std::abs(static_cast<int>(s) - path.starts[k]) <= near)
                        best = std::max(best, start_[k][s] + rest);
                }
                marginals[k][i] = best;
            }
            if (k == 0) break;
            const int gap = gapBefore(k);
            std::vector<float> before(n, impossible);
            for (int e = 0; e < steps_; ++e) {
                float best = impossible;
                for (int d = -slack; d <= slack; ++d) {
                    const int s = e + gap + d;
                    if (s >= 0 && s < steps_) best = std::max(best, fromStart[static_cast<std::size_t>(s)]);
                }
                before[static_cast<std::size_t>(e)] = best;
            }
            after.swap(before);
        }
        return marginals;
    }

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

// The places of a frame whose reading the keying heard contradicts: a dot's time of a mark that is more
// likely silent than keyed, or a dot's time within a gap (half a dot in from either end) that is keyed by more than
// half what a mark would give. Half a dot of a mark straying into a gap, as hand keying and a keyer's weight do,
// stays within that; a whole dot's time of tone where the reading has none does not. A gap between two
// characters puts both in doubt.
std::vector<std::size_t> misfits(const Search& s, const Search::Path& path,
                                 const std::vector<std::complex<double>>& prefix, const std::vector<double>& level,
                                 double noise, double dotHops)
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
                misfit = markSilent(prefix, level, noise, s.hopOf(start + block), dotHops * length / stepsPerDot);
            }
            if (m > 0 && !misfit)
                misfit =
                    gapKeyed(prefix, level, noise, s.hopOf(start + c.on[m - 1].second), s.hopOf(start + a), dotHops);
        }
        if (misfit) places.push_back(k);
    }
    // A gap between two characters puts both in doubt.
    for (std::size_t k = 0; k + 1 < frameLength; ++k) {
        const int end = path.starts[k] + keyed[path.letters[k]].steps;
        if (gapKeyed(prefix, level, noise, s.hopOf(end), s.hopOf(path.starts[k + 1]), dotHops)) {
            places.push_back(k);
            places.push_back(k + 1);
        }
    }
    return places;
}

// A time grid of stepsPerDot steps to the dot from a hop.
struct Grid {
    double origin = 0, stepHops = 1;
    double hopOf(int step) const { return origin + step * stepHops; }
};

// Whether another character of those given fits the keying heard better than the one read, by more than
// looseMargin, once each is free to be timed as a sender keys it (see looseFit).
bool fitsBetter(const std::vector<std::complex<double>>& prefix, const std::vector<double>& level, double noise,
                const Grid& grid, char read, std::string_view others, int firstFrom, int firstTo, int lastBy);

// The best score of a character's keying laid over part of a transmission with each element free to move, as a
// sender keying by hand or with a keyer of his own times them: dots of three quarters of a dot to a dot and a half,
// dashes of two and a half dots to four, gaps between them of half a dot to a dot and a half; its first mark
// starting between two steps and its last ending by a third. marks keeps the evidence of each mark worked out,
// by start and length, for the next character laid over the same stretch.
double looseFit(const std::vector<std::complex<double>>& prefix, const std::vector<double>& level, double noise,
                const Grid& grid, std::string_view code, int firstFrom, int firstTo, int lastBy,
                std::vector<double>& marks)
{
    if (code.empty() || firstFrom > firstTo || firstTo >= lastBy) return impossible;
    const int width = lastBy - firstFrom + 1;
    // A mark's evidence, each dot's time of it (and the rest) summed coherently.
    marks.resize(static_cast<std::size_t>(width) * (4 * stepsPerDot + 1), std::nan(""));
    const auto mark = [&](int a, int length) {
        double& m =
            marks[static_cast<std::size_t>(a - firstFrom) * (4 * stepsPerDot + 1) + static_cast<std::size_t>(length)];
        if (std::isnan(m)) {
            m = 0;
            for (int x = a; x < a + length; x += stepsPerDot) {
                const double from = grid.hopOf(x), to = grid.hopOf(std::min(x + stepsPerDot, a + length));
                m += toneEvidence(prefix, levelAt(level, (from + to) / 2), noise, from, to - from).first;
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

bool fitsBetter(const std::vector<std::complex<double>>& prefix, const std::vector<double>& level, double noise,
                const Grid& grid, char read, std::string_view others, int firstFrom, int firstTo, int lastBy)
{
    std::vector<double> marks;
    const double fit = looseFit(prefix, level, noise, grid, codeOf(read), firstFrom, firstTo, lastBy, marks);
    return std::any_of(others.begin(), others.end(), [&](char other) {
        return other != read && looseFit(prefix, level, noise, grid, codeOf(other), firstFrom, firstTo, lastBy, marks) >
                                    fit + looseMargin;
    });
}

// The places of a frame where another character the place allows fits the keying heard better than the one read,
// once each is free to be timed as a sender keys it: a dot lost or added in the frame's exact timing (hand
// keying, a keyer's weight) can leave the one read ahead there, and only the loose fit shows it.
std::vector<std::size_t> looselyDoubtful(const Search& s, const Search::Path& path,
                                         const std::vector<std::complex<double>>& prefix,
                                         const std::vector<double>& level, double noise)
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
        if (fitsBetter(prefix, level, noise, grid, c.character, others, std::max(0, previousEnd + leastLetterGap),
                       start + stepsPerDot, std::min(s.steps() - 1, path.starts[k + 1] - leastLetterGap)))
            places.push_back(k);
    }
    return places;
}

void search(const std::vector<std::complex<double>>& prefix, const std::vector<double>& level, double noise,
            std::size_t begin, std::size_t end, double dotHops, Sending sending, std::vector<FoundFrame>& found)
{
    // The shortest frame is some 200 dots long.
    if (static_cast<double>(end - begin) < 200 * dotHops) return;
    // The speed is known only roughly, more so in noise: the frame is read at the speed that fits it best,
    // found by climbing from the one given in ever finer steps.
    // The score at a speed, each worked out once: the climbs below may cross each other's paths.
    std::vector<std::pair<double, double>> scored;
    const auto scoreAt = [&](double dot) {
        for (const auto& [at, score] : scored)
            if (std::abs(at - dot) < 1e-9 * dot) return score;
        const double score = Search(prefix, level, noise, begin, end, dot, sending).bestFrame().score;
        scored.emplace_back(dot, score);
        return score;
    };
    const auto climb = [&](double start) {
        double bestDot = start;
        double bestScore = scoreAt(bestDot);
        for (const double step : {0.04, 0.02, 0.01}) {
            for (const double direction : {1.0, -1.0}) {
                bool moved = false;
                for (;;) {
                    const double dot = bestDot * (1 + direction * step);
                    if (dot < start * 0.8 || dot > start * 1.25) break;
                    const double score = scoreAt(dot);
                    if (score <= bestScore) break;
                    bestScore = score;
                    bestDot = dot;
                    moved = true;
                }
                if (moved) break;
            }
        }
        return bestDot;
    };
    // The score is bumpy over the speed, as the marks fall on the time grid one way or another: the climb starts
    // from the speed measured and from a little either side of it, and the best place any of them reaches is taken.
    double bestDot = climb(dotHops);
    for (const double factor : {0.93, 1.07}) {
        const double dot = climb(dotHops * factor);
        if (scoreAt(dot) > scoreAt(bestDot)) bestDot = dot;
    }
    // A letter gap that Farnsworth spacing stretches is measured only roughly, and a long one's error is more than
    // the slack a gap has: at the speed found, it is fitted as the speed is, a step of the grid at a time.
    if (sending.letterSteps > letterGapDots * stepsPerDot) {
        double best = scoreAt(bestDot);
        for (int Sending::*gap : {&Sending::letterSteps, &Sending::wordSteps})
            for (const int direction : {1, -1}) {
                bool moved = false;
                for (;;) {
                    Sending other = sending;
                    other.*gap += direction;
                    if (other.letterSteps <= letterGapDots * stepsPerDot || other.wordSteps <= other.letterSteps) break;
                    const double score = Search(prefix, level, noise, begin, end, bestDot, other).bestFrame().score;
                    if (score <= best) break;
                    best = score;
                    sending = other;
                    moved = true;
                }
                if (moved) break;
            }
        scored.clear();  // the scores at each speed were for the gaps as measured
        bestDot = climb(bestDot);
    }
    std::optional<Search> reading(std::in_place, prefix, level, noise, begin, end, bestDot, sending);
    Search::Path path = reading->bestFrame();
    // Where no frame fits, the speed may be far off, as noise cuts marks short or runs them together: the
    // climb starts again from a third faster and a third slower.
    if (path.score < reading->textOnly())
        for (const double factor : {0.75, 4.0 / 3}) {
            const double dot = climb(dotHops * factor);
            Search other(prefix, level, noise, begin, end, dot, sending);
            const Search::Path otherPath = other.bestFrame();
            if (otherPath.score - other.textOnly() > path.score - reading->textOnly()) {
                reading.emplace(std::move(other));
                path = otherPath;
                bestDot = dot;
            }
        }
    if (path.score <= impossible) return;
    const auto& keyed = reading->keyed();
    // The frame must explain the stretch better than free text does.
    if (path.score < reading->textOnly()) return;

    // The tone's level was measured before the frame was known. Measured again over the frame's own marks it is
    // truer deep in noise, where the first measure runs high and would make the reading too sure of itself.
    double heard = 0, assumed = 0;
    for (std::size_t k = 0; k < frameLength; ++k)
        for (const auto& [a, b] : keyed[path.letters[k]].on)
            for (int block = a; block + stepsPerDot <= std::max(b, a + stepsPerDot); block += stepsPerDot) {
                const double from = reading->hopOf(path.starts[k] + block);
                heard += std::norm(sumOver(prefix, from, from + bestDot)) / (bestDot * bestDot) - noise / bestDot;
                const double l = levelAt(level, from + bestDot / 2);
                assumed += l * l;
            }
    const double ratio = assumed > 0 ? std::sqrt(std::max(heard, 0.0) / assumed) : 1;
    std::vector<double> truer;
    if (ratio < 0.95) {
        truer = level;
        for (double& l : truer) l *= std::max(ratio, 0.5);
        reading.emplace(prefix, truer, noise, begin, end, bestDot, sending);
        path = reading->bestFrame();
        if (path.score <= impossible || path.score < reading->textOnly()) return;
    }
    Search& s = *reading;
    const int first = path.starts[0];
    const int last = path.starts[frameLength - 1] + keyed[path.letters[frameLength - 1]].steps;

    FoundFrame frame;
    const auto marginals = s.maxMarginals(path);
    const auto& slots = frameSlots();
    for (std::size_t k = 0; k < frameLength; ++k) {
        const float top = *std::max_element(marginals[k].begin(), marginals[k].end());
        double sum = 0;
        for (const float m : marginals[k]) sum += std::exp(m - top);
        const double certainty = 1 / sum;
        const char character = keyed[path.letters[k]].character;
        frame.text += character;
        frame.certainty.push_back(certainty);
        frame.startHops.push_back(s.hopOf(path.starts[k]));
    }
    // The characters that are read and the doubt about each add up to the doubt about the frame: the most
    // doubtful are given as "?" until what is left of the frame is all but sure.
    std::vector<std::size_t> read;
    for (std::size_t k = 0; k < frameLength; ++k)
        if (slots[k].read) read.push_back(k);
    std::sort(read.begin(), read.end(),
              [&](std::size_t a, std::size_t b) { return frame.certainty[a] > frame.certainty[b]; });
    double doubt = 0;
    for (const std::size_t k : read) {
        doubt += 1 - frame.certainty[k];
        if (doubt > allowedDoubt) frame.text[k] = '?';
    }
    // The reading must explain the keying where it stands, element by element: each dot's time of its marks
    // holds the tone and the middle of each gap does not, each judged by the likelihood of the tone against its
    // absence there. The dynamic programming weighs a frame as a whole, so a character that the timing does not
    // fit (hand keying that strays, a dot lost or a gap filled by a static crash, a tone heard from its side)
    // can still be the best reading; where the signal plainly says otherwise, that character is given as "?".
    std::array<bool, frameLength> contradicted{};
    for (const std::size_t k : misfits(s, path, prefix, level, noise, bestDot)) contradicted[k] = true;
    for (std::size_t k = 0; k < frameLength; ++k)
        if (contradicted[k] && slots[k].read) frame.text[k] = '?';
    // A pair whose two characters the keying both contradicts may be no pair at all but keying the frame's exact
    // timing could only explain with one pair more or fewer than was sent (a sender's own timing, a crash through
    // a word): every place after it may hold the pair before or after its own.
    for (std::size_t k = 3; k + 1 < frameLength; k += 2)
        if (contradicted[k] && contradicted[k + 1]) {
            for (std::size_t later = k + 2; later < frameLength; ++later)
                if (slots[later].read) frame.text[later] = '?';
            break;
        }
    // A character read in a fade: where one of its marks lies where the tone's level has sunk to half the
    // stretch's strongest and the mark holds a dot's time of tone less than fadedDotSnr above the noise, its keying
    // says little, and the fade may hide more or fewer characters than the frame's timing fits in it (6V read as
    // TE EA takes as long). That character is "?", and so is every place after it, which may hold the pair before
    // or after its own, and where it is read the one before it, which may have lost its last marks to the fade's
    // edge (4 read as E).
    const double strongest = *std::max_element(level.begin() + static_cast<std::ptrdiff_t>(begin),
                                               level.begin() + static_cast<std::ptrdiff_t>(end));
    for (std::size_t k = 0; k < frameLength; ++k) {
        bool faint = false;
        for (const auto& [a, b] : keyed[path.letters[k]].on)
            faint = faint || faintMark(prefix, level, noise, strongest,
                                       s.hopOf(path.starts[k]) + (a + b) / 2.0 * bestDot / stepsPerDot, bestDot);
        if (faint) {
            for (std::size_t later = k > 0 && slots[k].read ? k - 1 : k; later < frameLength; ++later)
                if (slots[later].read) frame.text[later] = '?';
            break;
        }
    }
    // Nor may another character its place allows fit the keying better, each timed as a sender keys it.
    for (const std::size_t k : looselyDoubtful(s, path, prefix, level, noise)) frame.text[k] = '?';
    for (const int start : path.markerStarts) frame.markerStartHops.push_back(s.hopOf(start));
    frame.startHop = s.hopOf(path.markerStarts.empty() ? first : path.markerStarts.front());
    frame.endHop = s.hopOf(last);
    const auto frameBegin = static_cast<std::size_t>(frame.startHop);
    const auto frameEnd = static_cast<std::size_t>(std::ceil(frame.endHop));
    found.push_back(std::move(frame));

    // Another frame may stand before or after this one in the same stretch.
    const auto margin = static_cast<std::size_t>(3 * bestDot);
    if (frameBegin > begin + margin) search(prefix, level, noise, begin, frameBegin - margin, dotHops, sending, found);
    if (frameEnd + margin < end) search(prefix, level, noise, frameEnd + margin, end, dotHops, sending, found);
}

// A mark of a word laid over where it was heard, as a keyer sends it: dashes three dots long, letters three apart.
struct WordMark {
    std::size_t letter;
    double from, to;  // in dots from the word's first mark
};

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

// The sender's keying as the frame search takes it: his weight, and his gaps stretched as measured.
Sending sendingOf(int weight, double stretch)
{
    Sending sending;
    sending.weight = weight;
    sending.letterSteps = static_cast<int>(std::lround(letterGapDots * stepsPerDot * stretch));
    sending.wordSteps = static_cast<int>(std::lround(wordGapDots * stepsPerDot * stretch));
    return sending;
}

}  // namespace

Transmission::Transmission(const std::vector<std::complex<double>>& hops, double dotHops, double weightDots,
                           double letterGap)
    : dotHops_(std::clamp(std::isfinite(dotHops) ? dotHops : 1.0, 1.0, 1e6)), hops_(hops.size())
{
    // A weight of less than a quarter of a dot is a keyer's own.
    if (std::isfinite(weightDots) && std::abs(weightDots) >= 0.25)
        weight_ = std::clamp(static_cast<int>(std::lround(weightDots * stepsPerDot)), -maxWeight, maxWeight);
    // Letter gaps stretched by Farnsworth spacing; a gap of less than a dot longer than a keyer's is his own.
    stretch_ = std::isfinite(letterGap) && letterGap >= farnsworthLeast
                   ? std::min(letterGap, farnsworthMost) / letterGapDots
                   : 1.0;
    if (hops.size() < 2) return;
    // The levels. The noise power of a hop is half that of the difference between neighbouring hops, in which
    // the tone cancels; that difference's power is exponentially distributed, its median ln 2 times its mean.
    // The tone's amplitude is that of the power over a dot's time that only the key-down stretches reach.
    // Digital silence (a squelch closed, a recorder padding with zeros) holds no noise to measure, and is left out.
    std::vector<double> differences;
    for (std::size_t h = 0; h + 1 < hops.size(); ++h) differences.push_back(std::norm(hops[h + 1] - hops[h]));
    const double loudest = percentile(differences, 0.99);
    std::erase_if(differences, [&](double d) { return d <= 1e-7 * loudest; });
    const double measured = percentile(differences, 0.5) / (2 * std::log(2.0));
    const std::vector<std::complex<double>> steady = steadied(hops, dotHops_, measured);
    // A recording may end as the last mark ends: silence after it lets the last character end in time.
    const auto tail = static_cast<std::size_t>(2 * dotHops_);
    std::vector<std::complex<double>>& prefix = prefix_;
    prefix.assign(hops.size() + tail + 1, {});
    for (std::size_t h = 0; h < hops.size(); ++h) prefix[h + 1] = prefix[h] + steady[h];
    for (std::size_t h = hops.size(); h < hops.size() + tail; ++h) prefix[h + 1] = prefix[h];
    power_.assign(prefix.size(), 0.0);
    for (std::size_t h = 0; h < hops.size(); ++h) power_[h + 1] = power_[h] + std::norm(steady[h]);
    for (std::size_t h = hops.size(); h < hops.size() + tail; ++h) power_[h + 1] = power_[h];
    const auto dot = static_cast<std::size_t>(std::round(dotHops_));
    const std::size_t stride = std::max<std::size_t>(1, dot / 4);
    std::vector<double> dotPower;
    for (std::size_t h = 0; h + dot <= hops.size(); h += stride)
        dotPower.push_back(std::norm((prefix[h + dot] - prefix[h]) / static_cast<double>(dot)));
    const double dotNoise = measured / static_cast<double>(dot);
    const double amplitude = std::sqrt(std::max(percentile(dotPower, 0.9) - dotNoise, dotNoise));
    // A clean recording has next to no noise; 20 dB below the tone in each hop stands for it, which keeps the
    // scores within what their precision holds.
    noise_ = std::max({measured, amplitude * amplitude / 100, 1e-30});
    amplitude_ = amplitude;
    // The tone fades (QSB, a satellite's spin, Rayleigh fading). Its level at each place is measured twice: over
    // blocks of eight dots, at what the strongest of a block and its neighbours holds (a block may fall in a gap),
    // the high percentile of the dots' powers so that a spike of noise does not set it; and close by, at the
    // strongest dot's time within levelDots either side (a reach that takes in a mark of the next letter from the
    // middle of any gap; a high percentile there would be set by the gap's noise, or a crash in it, where the marks
    // within reach are few). Deep in noise the close measure wanders with the noise, so the level is the block's;
    // where the tone stands well out of the noise a fade shows clearly, and the level may sink to the close
    // measure, as far as 20 dB below the overall level. A level set too high would make the weak marks
    // of a fade count against themselves; one set too low weakens the evidence of every mark.
    level_ = levelsOver(dotPower, stride, dotNoise, amplitude, 1);
    // Where Farnsworth spacing stretches the gaps, the blocks and the close measure's reach are stretched as much,
    // or a block might hold no mark at all.
    if (stretch_ > 1) stretchedLevel_ = levelsOver(dotPower, stride, dotNoise, amplitude, stretch_);
}

// The tone's level at each hop (see the constructor), from the powers of its dots' times every stride hops; the
// blocks and the close measure's reach stretched as the gaps are.
std::vector<double> Transmission::levelsOver(const std::vector<double>& dotPower, std::size_t stride, double dotNoise,
                                             double amplitude, double stretch) const
{
    const auto dot = static_cast<std::size_t>(std::round(dotHops_));
    const auto block = static_cast<std::size_t>(std::lround(8 * static_cast<double>(dot) * stretch));
    const std::size_t blocks = prefix_.size() / block + 1;
    std::vector<double> blockLevel(blocks, 0.0);
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t from = b * block / stride, to = std::min(dotPower.size(), (b + 1) * block / stride);
        if (from >= to) continue;
        const std::vector<double> powers(dotPower.begin() + static_cast<std::ptrdiff_t>(from),
                                         dotPower.begin() + static_cast<std::ptrdiff_t>(to));
        blockLevel[b] = std::sqrt(std::max(percentile(powers, 0.9) - dotNoise, 0.0));
    }
    const std::size_t reach =
        static_cast<std::size_t>(std::ceil(levelDots * stretch * dotHops_ / static_cast<double>(stride)));
    std::vector<double> closeLevel(dotPower.size(), 0.0);
    std::vector<double> near;
    for (std::size_t i = 0; i < dotPower.size(); ++i) {
        near.assign(dotPower.begin() + static_cast<std::ptrdiff_t>(i >= reach ? i - reach : 0),
                    dotPower.begin() + static_cast<std::ptrdiff_t>(std::min(dotPower.size(), i + reach + 1)));
        closeLevel[i] = std::sqrt(std::max(*std::max_element(near.begin(), near.end()) - dotNoise, 0.0));
    }
    // How far below the block's level the close one may take it: not at all where a dot's time of tone stands
    // less than closeFromSnr above the noise, down to a tenth from closeFullSnr.
    const double dotSnr = amplitude * amplitude / std::max(dotNoise, 1e-300);
    const double share = std::clamp(std::log(dotSnr / closeFromSnr) / std::log(closeFullSnr / closeFromSnr), 0.0, 1.0);
    const double sink = std::pow(0.1, share);
    std::vector<double> level(prefix_.size(), amplitude);
    for (std::size_t h = 0; h < level.size(); ++h) {
        const std::size_t b = h / block;
        double strongest = 0;
        for (std::size_t other = b >= 1 ? b - 1 : 0; other <= std::min(blocks - 1, b + 1); ++other)
            strongest = std::max(strongest, blockLevel[other]);
        // The close measure of the dot's time centred on the hop.
        const double at = (static_cast<double>(h) - static_cast<double>(dot) / 2) / static_cast<double>(stride);
        const double close = closeLevel.empty()
                                 ? strongest
                                 : closeLevel[static_cast<std::size_t>(
                                       std::clamp(std::round(at), 0.0, static_cast<double>(closeLevel.size() - 1)))];
        // Never above the block's level, and deep in noise the block's alone, down to a sixth of the overall level
        // as it always was; a tenth where the close measure counts in full.
        level[h] =
            std::clamp(std::max(std::min(close, strongest), strongest * sink), amplitude / (6 + 4 * share), amplitude);
    }
    return level;
}

std::vector<FoundFrame> Transmission::findFrames() const
{
    std::vector<FoundFrame> found;
    if (prefix_.size() < 2) return found;
    // Gaps measured long may be Farnsworth spacing, or a fade's or noise's doing: where the frames read with a
    // keyer's gaps are not all sure, they are read with the gaps stretched as measured as well, and that reading is
    // taken where it gives more frames, or as many with fewer characters in doubt.
    const auto doubts = [](const std::vector<FoundFrame>& frames) {
        std::size_t count = 0;
        for (const FoundFrame& frame : frames)
            count += static_cast<std::size_t>(std::count(frame.text.begin(), frame.text.end(), '?'));
        return count;
    };
    search(prefix_, level_, noise_, 0, prefix_.size() - 1, dotHops_, sendingOf(weight_, 1), found);
    if (stretch_ > 1 && (found.empty() || doubts(found) > 0)) {
        std::vector<FoundFrame> stretched;
        search(prefix_, stretchedLevel_, noise_, 0, prefix_.size() - 1, dotHops_, sendingOf(weight_, stretch_),
               stretched);
        if (stretched.size() > found.size() || (stretched.size() == found.size() && doubts(stretched) < doubts(found)))
            found.swap(stretched);
    }
    std::sort(found.begin(), found.end(),
              [](const FoundFrame& a, const FoundFrame& b) { return a.startHop < b.startHop; });
    return found;
}

double Transmission::signalToNoise() const
{
    return amplitude_ * amplitude_ / noise_;
}

std::vector<bool> Transmission::contradicted(std::string_view word, double previousEndHop, double startHop,
                                             double endHop, double nextStartHop) const
{
    std::vector<bool> flagged(word.size(), false);
    // A word heard only in part (a transmission ended in its middle) is not judged.
    if (prefix_.size() < 2 || startHop < 0 || endHop > static_cast<double>(hops_)) return flagged;
    nextStartHop = std::min(nextStartHop, static_cast<double>(hops_));
    double units = 0;
    const std::vector<WordMark> marks = keyedWord(word, units);
    if (marks.empty()) return flagged;
    const double dot = std::max(1.0, (endHop - startHop) / units);
    // Each mark silent over a dot's time at its middle, each gap up to the next word keyed.
    for (std::size_t m = 0; m < marks.size(); ++m) {
        const WordMark& mark = marks[m];
        const double middle = startHop + (mark.from + mark.to) / 2 * dot;
        if (markSilent(prefix_, level_, noise_, middle - dot / 2, dot)) flagged[mark.letter] = true;
        const double gapEnd = m + 1 < marks.size() ? startHop + marks[m + 1].from * dot : nextStartHop;
        if (gapKeyed(prefix_, level_, noise_, startHop + mark.to * dot, gapEnd, dot)) {
            flagged[mark.letter] = true;
            if (m + 1 < marks.size()) flagged[marks[m + 1].letter] = true;
        }
    }
    // The gaps before and after the word (from where the last letter before it ended, or a word gap before it,
    // to where the next word starts) holding a steady tone, however faint: a mark that a receiver's AGC, turned
    // down after a crash, left faint may be the first letter's first or the last letter's last, lost to the
    // letter reader (V read as U) where a frame read as a whole would have fitted the letter with it.
    const double gapStart = previousEndHop >= 0 ? std::max(0.0, previousEndHop) : startHop - wordGapDots * dot;
    if (gapStart >= 0 && gapHoldsTone(prefix_, power_, noise_, gapStart, startHop, dot)) flagged.front() = true;
    if (gapHoldsTone(prefix_, power_, noise_, endHop, nextStartHop, dot)) flagged.back() = true;
    // Each letter against the others its place in a frame may hold, each free to be timed as a sender keys it,
    // between the letters either side of it.
    for (std::size_t i = 0; i < word.size(); ++i) {
        std::string others;
        for (const std::string_view kind : {beacon::cutNumbers, figures, beacon::kindLetters})
            if (kind.find(word[i]) != std::string_view::npos) others += kind;
        if (others.empty() || flagged[i]) continue;
        // Where the letter's first mark starts and its last ends, in dots from the word's start.
        double first = -1, last = 0;
        for (const WordMark& mark : marks)
            if (mark.letter == i) {
                if (first < 0) first = mark.from;
                last = mark.to;
            }
        const double previousEnd =
            i > 0 ? first - letterGapDots
                  : (previousEndHop >= 0 ? std::min(first - letterGapDots, (previousEndHop - startHop) / dot)
                                         : first - wordGapDots);
        const double nextStart = i + 1 < word.size() ? last + letterGapDots : (nextStartHop - startHop) / dot;
        // The grid starts where the letter may start first.
        const double from = std::max(0.0, startHop + previousEnd * dot + 1.5 * dot);
        const Grid grid{from, dot / stepsPerDot};
        const auto stepOf = [&](double dots) {
            return static_cast<int>(std::floor((startHop + dots * dot - from) / grid.stepHops + 0.5));
        };
        const int lastBy =
            std::min(stepOf(nextStart - 1.5), static_cast<int>((static_cast<double>(hops_) - from) / grid.stepHops));
        if (fitsBetter(prefix_, level_, noise_, grid, word[i], others, 0, stepOf(first + 1), lastBy)) flagged[i] = true;
    }
    return flagged;
}

bool Transmission::fullLevelAt(double hop) const
{
    return level_.empty() || levelAt(level_, hop) >= fullLevel * *std::max_element(level_.begin(), level_.end());
}

bool Transmission::faded(std::string_view word, double startHop, double endHop) const
{
    if (prefix_.size() < 2 || startHop < 0 || endHop > static_cast<double>(hops_)) return false;
    double units = 0;
    const std::vector<WordMark> marks = keyedWord(word, units);
    if (marks.empty()) return false;
    const double dot = std::max(1.0, (endHop - startHop) / units);
    const double strongest = *std::max_element(level_.begin(), level_.end());
    return std::any_of(marks.begin(), marks.end(), [&](const WordMark& mark) {
        return faintMark(prefix_, level_, noise_, strongest, startHop + (mark.from + mark.to) / 2 * dot, dot);
    });
}

bool Transmission::holdsKeying(double fromHop, double toHop) const
{
    if (prefix_.size() < 2) return false;
    const auto begin = static_cast<std::size_t>(std::clamp(fromHop, 0.0, static_cast<double>(hops_)));
    const auto end = static_cast<std::size_t>(std::clamp(toHop, 0.0, static_cast<double>(prefix_.size() - 1)));
    if (end <= begin) return false;
    Search s(prefix_, level_, noise_, begin, end, dotHops_, sendingOf(weight_, 1));
    s.readText();
    return s.textOnly() > 0;
}

}  // namespace qualt1::morse
