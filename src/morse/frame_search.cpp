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
// character the place allows fits better once each is free to be timed as a sender keys it; so are the places either
// side of one in doubt, whose edges a fade may have taken, and every pair where the frame's end is not where the
// keying ends (a pair more or fewer may have been read in a fade). Where the signal is not clear, so are the
// pairs beside a field in doubt. The search then looks for more frames before and after the one found.
//
// The hops. The tone follower wanders a little in noise, which spoils the sums over each dot's time; before the
// search the hops are turned back by the drift left in them, measured over the whole transmission (steadied).
//
// Where each part lives: the evidence of the tone in the hops and their steadying in dot_evidence, the lattice and
// its search at one speed with max-marginals in frame_lattice, the checks of a reading against the keying heard in
// keying_checks; here, the speed climb and the transmission that measures the levels and reads its frames.

#include "frame_search.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <optional>
#include <string_view>

#include "character_sets.h"
#include "dot_evidence.h"
#include "frame_lattice.h"
#include "keying_checks.h"
#include "percentile.h"

namespace qualt1::morse {
namespace {

using namespace detail;

// How likely a frame may be wrong in a character that is read and not given as "?". Set so that frames deep in
// noise come out flagged rather than wrong.
constexpr double allowedDoubt = 0.003;
// Read through fades whose places hold, a character is in doubt where a dot's time of one of its marks holds less
// than this much tone over the noise (power, 4 dB): its mark has all but gone.
constexpr double lostDotSnr = 2.5;
// How far either side of a place the tone's level there is measured, in dots: from the middle of a word gap, a
// mark of the next letter is within reach.
constexpr double levelDots = 4;
// The dot's signal-to-noise ratios (power) from which that close measure starts to count, and from which it counts
// in full: about -6 and 0 dB in 2500 Hz at 20 WPM.
constexpr double closeFromSnr = 40, closeFullSnr = 150;
// A transmission the letter reader ends at a pause is read up to 12 dots into it; less after a frame, and it was
// ended early, at a shorter pause once a whole frame's letters had been counted.
constexpr double unheardAfter = 11;
// Keying after a frame is looked for from a word gap after its end (less slack) to this many dots after it: where
// a pair it left out would begin.
constexpr double keyedAfterDots = 20;
// The tone stands at its full level where it is at least this share of the strongest (3 dB down).
constexpr double fullLevel = 0.7;
// The tone is heard as energy only where its strong marks stand this far above the noise in 2500 Hz (-3 dB).
constexpr double leastEnergySnr = 0.5;
// A tone holds its phase over a dot where its coherent power over the dot is this share of its energy; its level,
// where the strong dots of most blocks of eight dots hold this share of the strongest block's power (6 dB).
constexpr double phaseHeld = 0.7, levelHeld = 0.25;
// A frame's marks are judged coherently as well only where the tone held its phase over them all but entirely: a
// fluttering tone (spread by 10 Hz or more) or one that wanders keeps 0.3-0.9 of its energy coherent over a dot, a
// steady tone that fades (spin, slow QSB) 0.96 or more. Judged coherently, a fluttering dash whose second half had
// faded fits E better than T.
constexpr double phaseHeldOverFrame = 0.95;
// The looks of the filters the tone is heard through as energy, in hops: some 125, 62 and 31 Hz wide.
constexpr std::array<double, 3> energyLooks = {4, 8, 16};
// Letter gaps the sender stretches (Farnsworth spacing) from this many dots, up to the longest taken.
constexpr double farnsworthLeast = letterGapDots + 1, farnsworthMost = 12;

// The best reading of a frame over a stretch: the search at the speed and the sender's gaps that fit it best, and
// its frame.
struct Reading {
    std::optional<Search> search;
    Search::Path path;
    double dot = 0;
    Sending sending;
};

// The speed climb: the frame read at the dot length (and, where Farnsworth spacing stretches the gaps, the gaps)
// that fit it best, and then at the tone's level measured over its own marks. None where no frame explains the
// stretch better than free text does.
std::optional<Reading> bestReading(const Evidence& evidence, std::size_t begin, std::size_t end, double dotHops,
                                   Sending sending)
{
    // The speed is known only roughly, more so in noise: the frame is read at the speed that fits it best,
    // found by climbing from the one given in ever finer steps.
    // The score at a speed, each worked out once: the climbs below may cross each other's paths.
    std::vector<std::pair<double, double>> scored;
    const auto scoreAt = [&](double dot) {
        for (const auto& [at, score] : scored)
            if (std::abs(at - dot) < 1e-9 * dot) return score;
        const double score = Search(evidence, begin, end, dot, sending).bestFrame().score;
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
                    const double score = Search(evidence, begin, end, bestDot, other).bestFrame().score;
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
    std::optional<Search> reading(std::in_place, evidence, begin, end, bestDot, sending);
    Search::Path path = reading->bestFrame();
    // Where no frame fits, the speed may be far off, as noise cuts marks short or runs them together: the
    // climb starts again from a third faster and a third slower.
    if (path.score < reading->textOnly())
        for (const double factor : {0.75, 4.0 / 3}) {
            const double dot = climb(dotHops * factor);
            Search other(evidence, begin, end, dot, sending);
            const Search::Path otherPath = other.bestFrame();
            if (otherPath.score - other.textOnly() > path.score - reading->textOnly()) {
                reading.emplace(std::move(other));
                path = otherPath;
                bestDot = dot;
            }
        }
    if (path.score <= impossible) return std::nullopt;
    const auto& keyed = reading->keyed();
    // The frame must explain the stretch better than free text does.
    if (path.score < reading->textOnly()) return std::nullopt;

    // The tone's level was measured before the frame was known. Measured again over the frame's own marks it is
    // truer deep in noise, where the first measure runs high and would make the reading too sure of itself.
    double heard = 0, assumed = 0;
    for (std::size_t k = 0; k < frameLength; ++k)
        for (const auto& [a, b] : keyed[path.letters[k]].on)
            for (int block = a; block + stepsPerDot <= std::max(b, a + stepsPerDot); block += stepsPerDot) {
                const double from = reading->hopOf(path.starts[k] + block);
                heard += evidence.heard(from, bestDot);
                const double l = evidence.level(from + bestDot / 2);
                assumed += l * l;
            }
    const double ratio = assumed > 0 ? std::sqrt(std::max(heard, 0.0) / assumed) : 1;
    if (ratio < 0.95) {
        std::vector<double> level = evidence.levels();
        for (double& l : level) l *= std::max(ratio, 0.5);
        reading.emplace(evidence.withLevels(std::move(level)), begin, end, bestDot, sending);
        path = reading->bestFrame();
        if (path.score <= impossible || path.score < reading->textOnly()) return std::nullopt;
    }
    return Reading{std::move(reading), path, bestDot, sending};
}

// How sure a reading is of a place: the best reading's chance against every candidate's best there (its
// max-marginals).
double certaintyOf(const std::vector<float>& marginals)
{
    const float top = *std::max_element(marginals.begin(), marginals.end());
    double sum = 0;
    for (const float m : marginals) sum += std::exp(m - top);
    return 1 / sum;
}

// Whether the places a frame's characters were read at hold whatever its fades hide: the stretch read again with
// the tone's level taken as nil wherever it has sunk to half the strongest and a dot's time holds less than
// fadedDotSnr of tone over the noise (so that the keying there says nothing, and the characters in it are placed by
// the frame's timing and by what lies outside the fades alone) gives every character outside the fades (faint, or
// with a mark the mask reaches) as before, within a dot of where it was, and all but sure of itself. Where a fade made
// one pair two, the pair sent last was left after the frame: the masked reading takes it back into the frame, and the
// places move.
bool placesHold(const Search& s, const Search::Path& path, const Evidence& evidence, double strongest,
                std::size_t begin, std::size_t end, double dot, Sending sending,
                const std::array<bool, frameLength>& faint)
{
    std::vector<double> level = evidence.levels();
    for (std::size_t h = begin; h < end && h < level.size(); ++h) {
        const auto at = static_cast<double>(h);
        if (level[h] < strongest / 2 && evidence.heard(at - dot / 2, dot) * dot < fadedDotSnr * evidence.noise())
            level[h] = 0;
    }
    // A character whose marks the mask reaches is read again without them (B as T where its dots were masked): it
    // is left out of the comparison, as the faint ones are.
    std::array<bool, frameLength> masked{};
    const auto& keyed = s.keyed();
    for (std::size_t k = 0; k < frameLength; ++k)
        for (const auto& [a, b] : keyed[path.letters[k]].on) {
            const auto from = static_cast<std::size_t>(std::max(0.0, s.hopOf(path.starts[k] + a)));
            const auto to = static_cast<std::size_t>(std::max(0.0, s.hopOf(path.starts[k] + b)));
            for (std::size_t h = std::max(from, begin); h < to && h < end && h < level.size(); ++h)
                masked[k] = masked[k] || level[h] == 0;
        }
    const Evidence maskedEvidence = evidence.withLevels(std::move(level));
    Search again(maskedEvidence, begin, end, dot, sending);
    const Search::Path other = again.bestFrame();
    if (other.score <= impossible) return false;
    const auto marginals = again.maxMarginals(other);
    const auto& slots = frameSlots();
    double doubt = 0;
    for (std::size_t k = 0; k < frameLength; ++k) {
        if (faint[k] || masked[k] || !slots[k].read) continue;
        if (other.letters[k] != path.letters[k] ||
            std::abs(again.hopOf(other.starts[k]) - s.hopOf(path.starts[k])) > dot)
            return false;
        doubt += 1 - certaintyOf(marginals[k]);
    }
    return doubt <= allowedDoubt;
}

// Every pair of a frame in doubt, as where it may hold the pair before or after its own, and the figure beside
// them, as beside any place in doubt.
void pairsInDoubt(FoundFrame& frame)
{
    const auto& slots = frameSlots();
    for (std::size_t k = 2; k < frameLength; ++k)
        if (slots[k].read) frame.text[k] = '?';
}

// Every pair beside a field (the mode, a pair or the closing pair) that holds a "?", given as "?" itself.
void pairsBesideDoubtInDoubt(FoundFrame& frame)
{
    const std::string before = frame.text;
    const auto doubtful = [&](std::size_t from) { return before[from] == '?' || before[from + 1] == '?'; };
    for (std::size_t pair = 0; pair < beacon::pairCount; ++pair) {
        const std::size_t place = 3 + 2 * pair;
        if (doubtful(place - 2) || doubtful(place + 2)) frame.text[place] = frame.text[place + 1] = '?';
    }
}

// The frame a reading gives, each character's certainty worked out and every place in doubt given as "?".
// endsHeard: whether the stretch ends where the transmission heard does. What is left to judge once the search has
// looked for the next frame: whether keying follows the frame a word gap after its end that may be a pair it left
// out, unless it is the next frame's, and whether the signal is clear.
struct FrameEnd {
    bool keyedAfter = false;
    bool clear = false;
};

FoundFrame frameOf(const Reading& reading, const Evidence& evidence, const Evidence* coherent, std::size_t begin,
                   std::size_t end, bool endsHeard, FrameEnd& frameEnd)
{
    const Search& s = *reading.search;
    const Search::Path& path = reading.path;
    const double bestDot = reading.dot;
    const auto& keyed = s.keyed();
    const int first = path.starts[0];
    const int last = path.starts[frameLength - 1] + keyed[path.letters[frameLength - 1]].steps;

    FoundFrame frame;
    const auto marginals = s.maxMarginals(path);
    const auto& slots = frameSlots();
    for (std::size_t k = 0; k < frameLength; ++k) {
        const double certainty = certaintyOf(marginals[k]);
        const char character = keyed[path.letters[k]].character;
        frame.text += character;
        frame.reading += character;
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
    for (const std::size_t k : misfits(s, path, evidence, bestDot)) contradicted[k] = true;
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
    // or after its own.
    const std::vector<double>& level = evidence.levels();
    const double strongest = *std::max_element(level.begin() + static_cast<std::ptrdiff_t>(begin),
                                               level.begin() + static_cast<std::ptrdiff_t>(end));
    const auto faintAt = [&](std::size_t k, double dotSnr) {
        bool faint = false;
        for (const auto& [a, b] : keyed[path.letters[k]].on)
            faint =
                faint || faintMark(evidence, strongest, s.hopOf(path.starts[k]) + (a + b) / 2.0 * bestDot / stepsPerDot,
                                   bestDot, dotSnr);
        return faint;
    };
    std::array<bool, frameLength> faint{};
    std::size_t firstFaint = frameLength;
    for (std::size_t k = 0; k < frameLength; ++k) {
        faint[k] = faintAt(k, fadedDotSnr);
        if (faint[k]) firstFaint = std::min(firstFaint, k);
    }
    // Unless the frame read again with its fades masked out holds every other character where it was: then the
    // fades hid no character more or fewer than the frame's timing fits in them, and only a character one of
    // whose marks has all but gone (less than lostDotSnr) is in doubt.
    const bool throughFades = firstFaint < frameLength;
    if (throughFades && placesHold(s, path, evidence, strongest, begin, end, bestDot, reading.sending, faint)) {
        for (std::size_t k = firstFaint; k < frameLength; ++k)
            if (faint[k] && slots[k].read && faintAt(k, lostDotSnr)) frame.text[k] = '?';
    } else {
        for (std::size_t k = firstFaint; k < frameLength; ++k)
            if (slots[k].read) frame.text[k] = '?';
    }
    // Nor may another character its place allows fit the keying better, each timed as a sender keys it.
    for (const std::size_t k : looselyDoubtful(s, path, evidence)) frame.text[k] = '?';
    // A frame read from the tone's energy where the tone held its phase over each dot (a steady tone that fades, as
    // a satellite's spin makes it) is judged coherently as well, which tells one character's keying from another's
    // more sharply than energy can: an oddly keyed character that another fits better is in doubt.
    if (coherent != nullptr) {
        double held = 0, heard = 0;
        for (std::size_t k = 0; k < frameLength; ++k)
            for (const auto& [a, b] : keyed[path.letters[k]].on)
                for (int block = a; block + stepsPerDot <= b; block += stepsPerDot) {
                    const double from = s.hopOf(path.starts[k] + block);
                    held += coherent->heard(from, bestDot);
                    heard += evidence.heard(from, bestDot);
                }
        if (heard > 0 && held >= phaseHeldOverFrame * heard)
            for (const std::size_t k : looselyDoubtful(s, path, *coherent)) frame.text[k] = '?';
    }
    // The frame is read with free text allowed after it, but a beacon sends nothing for a while after its frame
    // but its next frame. Keying a word gap after the frame's end that is no frame's (free text there explaining
    // it better than noise by more than two characters cost to choose: a faint birdie or noise gives less; the
    // search tells once it has looked for a frame there), or none where its closing pair should be, says the
    // reading may have one pair more than was sent (a fade took dashes: AV read as EE EE, as sure of itself as
    // the lattice can be where the tone's level was not followed into the fade) or one fewer, and every place
    // after that holds the pair before or after its own; where, is not known. Every pair is then in doubt; the
    // kind and the mode before them, which no pair can stand for (two figures of a mode, each five marks long),
    // are not, but for the figure beside the pairs.
    bool shifted = false;
    for (std::size_t k = frameLength - 2; k < frameLength; ++k)
        for (const auto& [a, b] : keyed[path.letters[k]].on)
            shifted = shifted || markSilent(evidence, s.hopOf(path.starts[k] + a), bestDot);
    // A frame read all sure where a dot's time of tone stands closeFullSnr above the noise is not so misread (a
    // beacon that keys more after its frame keeps its frames), unless it was read through a fade.
    const bool sure =
        !throughFades && std::none_of(read.begin(), read.end(), [&](std::size_t k) { return frame.text[k] == '?'; });
    const bool clear = strongest * strongest * bestDot >= closeFullSnr * evidence.noise();
    frameEnd.clear = clear;
    const double afterFrom = s.hopOf(last) + (wordGapDots - 2) * bestDot;
    const double afterTo = std::min(s.hopOf(last) + keyedAfterDots * bestDot, static_cast<double>(end));
    if (!shifted && !(sure && clear) && afterTo - afterFrom >= 4 * bestDot) {
        Search text(evidence, static_cast<std::size_t>(afterFrom), static_cast<std::size_t>(afterTo), bestDot,
                    reading.sending);
        text.readText();
        frameEnd.keyedAfter = text.textOnly() > 2 * textCost;
    }
    if (shifted) pairsInDoubt(frame);
    // Where the stretch ends less than unheardAfter dots after the frame, the letter reader ended the transmission
    // early, at the first pause once it had counted a whole frame's letters, and what followed was not heard: a
    // reading in doubt somewhere may have taken one pair more there (and the count with it), and every place from
    // its first in doubt on may hold the pair before its own.
    if (endsHeard && static_cast<double>(end) < s.hopOf(last) + unheardAfter * bestDot) {
        std::size_t from = 0;
        while (from < frameLength && !(slots[from].read && frame.text[from] == '?')) ++from;
        for (std::size_t k = from; k < frameLength; ++k)
            if (slots[k].read) frame.text[k] = '?';
    }
    // A place in doubt is one the keying heard does not vouch for, and its edges are no better: a fade or a
    // dropout that took its marks may have taken the last marks of the character before it (4 read as E, A as E
    // where its dash fell silent) or the first of the one after it (6 read as T, its dash alone). Both are in
    // doubt too.
    std::array<bool, frameLength> doubted{};
    for (std::size_t k = 0; k < frameLength; ++k) doubted[k] = slots[k].read && frame.text[k] == '?';
    // The kind letter is one of two that are keyed quite unlike each other (.- and -...): where its own certainty
    // leaves no doubt, a fade at the figures after it does not put it in doubt.
    for (std::size_t k = 0; k < frameLength; ++k) {
        if (!doubted[k]) continue;
        if (k > 1 && slots[k - 1].read) frame.text[k - 1] = '?';
        if (k == 1 && frame.certainty[0] < 1 - allowedDoubt / 10) frame.text[0] = '?';
        if (k + 1 < frameLength && slots[k + 1].read) frame.text[k + 1] = '?';
    }
    for (const int start : path.markerStarts) frame.markerStartHops.push_back(s.hopOf(start));
    frame.startHop = s.hopOf(path.markerStarts.empty() ? first : path.markerStarts.front());
    frame.endHop = s.hopOf(last);
    return frame;
}

// endsHeard: whether the stretch ends where the transmission heard does, not where another frame begins.
void search(const Evidence& evidence, const Evidence* coherent, std::size_t begin, std::size_t end, double dotHops,
            Sending sending, std::vector<FoundFrame>& found, bool endsHeard = true)
{
    // The shortest frame is some 200 dots long.
    if (static_cast<double>(end - begin) < 200 * dotHops) return;
    const std::optional<Reading> reading = bestReading(evidence, begin, end, dotHops, sending);
    if (!reading) return;
    FrameEnd after;
    FoundFrame frame = frameOf(*reading, evidence, coherent, begin, end, endsHeard, after);
    const auto frameBegin = static_cast<std::size_t>(frame.startHop);
    const auto frameEnd = static_cast<std::size_t>(std::ceil(frame.endHop));
    const std::size_t index = found.size();
    found.push_back(std::move(frame));

    // Another frame may stand before or after this one in the same stretch, sent as this one was.
    const auto margin = static_cast<std::size_t>(3 * reading->dot);
    if (frameBegin > begin + margin)
        search(evidence, coherent, begin, frameBegin - margin, dotHops, reading->sending, found, false);
    if (frameEnd + margin < end)
        search(evidence, coherent, frameEnd + margin, end, dotHops, reading->sending, found, endsHeard);
    // Keying right after the frame that is not the next frame's may be a pair it left out.
    FoundFrame& read = found[index];
    if (after.keyedAfter) {
        const double endHop = read.endHop;
        const bool next = std::any_of(found.begin(), found.end(), [&](const FoundFrame& other) {
            return other.startHop > endHop && other.startHop <= endHop + keyedAfterDots * reading->dot;
        });
        if (!next) pairsInDoubt(read);
    }
    // A frame of which nothing but its kind is read says little, and where the signal is not clear even that may
    // be the noise's (a kind letter as sure of itself as the lattice can be, read wrong at -12 dB): its kind
    // stands only in a clear signal.
    if (!after.clear && std::all_of(read.text.begin() + 1, read.text.end() - 2, [](char c) { return c == '?'; }))
        read.text[0] = '?';
    // Deep in noise a pair beside one in doubt is no better as a whole: where a fade or noise took a mark, the
    // lattice may have made up for it a pair on, with both of that pair's characters wrong (VV read as UV, U4 as
    // ET beside a pair in doubt, each as sure of itself as the lattice can be). The pairs beside a pair, the mode
    // or the closing pair that holds a "?" are in doubt too, where the signal is not clear.
    if (!after.clear) pairsBesideDoubtInDoubt(read);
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
    // Whether the tone is one the coherent sum hears as well as anything can: it holds its phase over a dot (its
    // coherent power over the strong dots is most of their energy) and its level (the strong dots of each block of
    // eight dots hold within 6 dB of the strongest block's). A steady keyed signal that gives no frame (another
    // station's text) is then read as energy at one width only.
    {
        std::vector<double> energy;
        for (std::size_t h = 0; h + dot <= hops.size(); h += stride)
            energy.push_back((power_[h + dot] - power_[h]) / static_cast<double>(dot) - measured);
        const double heardEnergy = percentile(energy, 0.9);
        const bool phaseSteady = heardEnergy <= 0 || amplitude * amplitude >= phaseHeld * heardEnergy;
        const std::size_t perBlock = std::max<std::size_t>(1, 8 * dot / stride);
        std::vector<double> blocks;
        for (std::size_t from = 0; from + perBlock <= energy.size(); from += perBlock)
            blocks.push_back(
                percentile(std::vector<double>(energy.begin() + static_cast<std::ptrdiff_t>(from),
                                               energy.begin() + static_cast<std::ptrdiff_t>(from + perBlock)),
                           0.9));
        // The blocks from the first to the last that holds keying (a tenth of the strongest's power): a fade in
        // between, however deep, counts.
        const double strongestBlock = blocks.empty() ? 0 : *std::max_element(blocks.begin(), blocks.end());
        const auto keyed = [&](double b) { return b >= 0.1 * strongestBlock; };
        const auto first = std::find_if(blocks.begin(), blocks.end(), keyed);
        const auto last = std::find_if(blocks.rbegin(), blocks.rend(), keyed).base();
        const std::vector<double> held(first, first < last ? last : first);
        const bool levelSteady = held.empty() || percentile(held, 0.25) >= levelHeld * strongestBlock;
        steady_ = phaseSteady && levelSteady;
    }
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
    const Evidence heardCoherently = coherent();
    search(heardCoherently, nullptr, 0, prefix_.size() - 1, dotHops_, sendingOf(weight_, 1), found);
    if (stretch_ > 1 && (found.empty() || doubts(found) > 0)) {
        std::vector<FoundFrame> stretched;
        search(Evidence(prefix_, stretchedLevel_, noise_), nullptr, 0, prefix_.size() - 1, dotHops_,
               sendingOf(weight_, stretch_), stretched);
        if (stretched.size() > found.size() || (stretched.size() == found.size() && doubts(stretched) < doubts(found)))
            found.swap(stretched);
    }
    // Where the tone heard coherently gave no frame, or frames in doubt, it is heard as energy too, through filters
    // of a few widths about its spectral track, its level followed through the fades; the reading with more frames,
    // or as many with fewer characters in doubt, is taken. A steady tone read well keeps its coherent reading.
    if (found.empty() || doubts(found) > 0) {
        std::vector<std::complex<double>> hops(hops_);
        for (std::size_t h = 0; h < hops_; ++h) hops[h] = prefix_[h + 1] - prefix_[h];
        for (const double look : energyLooks) {
            const EnergyHearing heard = hearEnergy(hops, dotHops_, noise_, look, prefix_.size());
            // Deep in noise the coherent sum hears far better than energy does, and energy's frames are not trusted:
            // the strong marks must stand leastEnergySnr above the noise in 2500 Hz (a look is 1 / (2 ms look) wide).
            if (heard.strong / heard.noise < leastEnergySnr * 5 * heard.lookHops) continue;
            const Evidence evidence(heard, noise_);
            std::vector<FoundFrame> energy;
            // The coherent judgement of its characters, at the levels the energy follows through the fades.
            const Evidence judged = heardCoherently.withLevels(heard.level);
            search(evidence, &judged, 0, prefix_.size() - 1, dotHops_, sendingOf(weight_, 1), energy);
            for (FoundFrame& frame : energy) frame.heardAsEnergy = true;
            const bool none = energy.empty();
            if (energy.size() > found.size() || (energy.size() == found.size() && doubts(energy) < doubts(found)))
                found.swap(energy);
            // Frames all sure need no other width; a steady tone that gives none at the first (another station's
            // text, hand keying read word by word) gives none at the others either.
            if ((!found.empty() && doubts(found) == 0) || (steady_ && none)) break;
        }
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
    const Evidence heard = coherent();
    // Each mark silent over a dot's time at its middle, each gap up to the next word keyed.
    for (std::size_t m = 0; m < marks.size(); ++m) {
        const WordMark& mark = marks[m];
        const double middle = startHop + (mark.from + mark.to) / 2 * dot;
        if (markSilent(heard, middle - dot / 2, dot)) flagged[mark.letter] = true;
        const double gapEnd = m + 1 < marks.size() ? startHop + marks[m + 1].from * dot : nextStartHop;
        if (gapKeyed(heard, startHop + mark.to * dot, gapEnd, dot)) {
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
        if (fitsBetter(heard, grid, word[i], others, 0, stepOf(first + 1), lastBy)) flagged[i] = true;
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
    const Evidence heard = coherent();
    return std::any_of(marks.begin(), marks.end(), [&](const WordMark& mark) {
        return faintMark(heard, strongest, startHop + (mark.from + mark.to) / 2 * dot, dot);
    });
}

bool Transmission::holdsKeying(double fromHop, double toHop) const
{
    if (prefix_.size() < 2) return false;
    const auto begin = static_cast<std::size_t>(std::clamp(fromHop, 0.0, static_cast<double>(hops_)));
    const auto end = static_cast<std::size_t>(std::clamp(toHop, 0.0, static_cast<double>(prefix_.size() - 1)));
    if (end <= begin) return false;
    Search s(coherent(), begin, end, dotHops_, sendingOf(weight_, 1));
    s.readText();
    return s.textOnly() > 0;
}

}  // namespace qualt1::morse
