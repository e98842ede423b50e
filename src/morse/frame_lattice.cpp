/*
 * Reads one stretch of a transmission as a beacon frame by dynamic programming over a grid of time
 * steps. The constructor turns tone evidence into a score for each character at each start step,
 * and the later passes only add up those scores. bestFrame() calls readText() and then
 * readMarker(), whose tables give what may precede and follow a frame, fills the start and end
 * tables place by place, and traces the best path back. maxMarginals() reuses the tables
 * bestFrame() left behind, so it must come after it on the same Search and be given its path.
 */
#include "frame_lattice.h"

#include <algorithm>

#include "character_sets.h"
#include "dot_evidence.h"

namespace qualt1::morse::detail {

const std::vector<Keyed>& keyedAlphabet(int weight)
{
    // Built once, on the first call, and kept for the life of the program, so a Search can hold a
    // plain pointer to one of these tables. Weight w sits at index w + maxWeight.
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
                    // The mark grows by w, but at advances by the unweighted length, so the next
                    // mark's start never moves and the gap gives up what the mark gained. For ".-"
                    // at weight 1 the marks are 0 to 5 and 8 to 21, with a gap of 3 steps.
                    k.on.emplace_back(at, at + length + w);
                    at += length;
                }
                // The last mark's extra length counts too: ".-" at weight 1 is 20 + 1 = 21 steps.
                k.steps = at + w;
                keyed.push_back(std::move(k));
            }
        }
        return byWeight;
    }();
    return all[static_cast<std::size_t>(std::clamp(weight, -maxWeight, maxWeight) + maxWeight)];
}

const std::array<Slot, frameLength>& frameSlots()
{
    static const std::array<Slot, frameLength> slots = [] {
        std::array<Slot, frameLength> s;
        const auto fill = [](Slot& slot, std::string_view characters) {
            for (const char c : characters) slot.letters.push_back(indexOf(c));
        };
        for (int k = 0; k < frameLength; ++k) {
            Slot& slot = s[static_cast<std::size_t>(k)];
            fill(slot, frameCharactersAt(static_cast<std::size_t>(k)));
            // False for the last two places only.
            slot.read = static_cast<std::size_t>(k) + 2 < frameLength;
            // A word gap of seven dots before each pair, a letter gap of three within a word.
            slot.gapSteps = (k >= 3 && k % 2 == 1 ? wordGapDots : letterGapDots) * stepsPerDot;
        }
        return s;
    }();
    return slots;
}

// Rounds the stretched gaps to whole steps. A stretch of 1.2 turns a letter gap of 12 steps into
// 14 (from 14.4) and a word gap of 28 into 34 (from 33.6). The weight passes through unclamped, as
// the Search constructor limits it.
Sending sendingOf(int weight, double stretch)
{
    Sending sending;
    sending.weight = weight;
    sending.letterSteps = static_cast<int>(std::lround(letterGapDots * stepsPerDot * stretch));
    sending.wordSteps = static_cast<int>(std::lround(wordGapDots * stepsPerDot * stretch));
    return sending;
}

Search::Search(const Evidence& evidence, std::size_t begin, std::size_t end, double dotHops, Sending sending)
    : begin_(begin),
      stepHops_(dotHops / stepsPerDot),
      weight_(std::clamp(sending.weight, -maxWeight, maxWeight)),
      letterSteps_(sending.letterSteps),
      wordSteps_(sending.wordSteps),
      keyed_(&keyedAlphabet(weight_))
{
    // Rounded down, so a last partial step is dropped.
    steps_ = static_cast<int>(static_cast<double>(end - begin) / stepHops_);
    const auto n = static_cast<std::size_t>(std::max(steps_, 0));
    // The evidence of a dot and of a dash starting at each step: the log-likelihood ratio of the tone being
    // there against its absence, over each dot's time (summed coherently, or its energy) and added over the dots of a
    // dash, a keyer's weight adding to or taking from the last of them.
    const auto blockEvidence = [&](std::size_t s, int blockSteps) {
        const double from = hopOf(static_cast<int>(s)), hops = blockSteps * stepHops_;
        return static_cast<float>(evidence.tone(from, hops).evidence);
    };
    std::vector<float> dot(n + 3 * stepsPerDot, impossible);
    for (std::size_t s = 0; s < n; ++s) dot[s] = blockEvidence(s, stepsPerDot);
    const auto markOf = [&](int length) {
        std::vector<float> marks(n, impossible);
        // A mark is split into whole dots, looked up in the table above, and a remainder measured
        // on its own. A dash at weight -2 is 10 steps, two dots and a rest of 2; a dot at weight
        // -1 has no whole dot, only a rest of 3.
        const int whole = length / stepsPerDot, rest = length % stepsPerDot;
        for (std::size_t s = 0; s + static_cast<std::size_t>(length) < n; ++s) {
            float sum = 0;
            for (int b = 0; b < whole; ++b) sum += dot[s + static_cast<std::size_t>(b * stepsPerDot)];
            if (rest > 0) sum += blockEvidence(s + static_cast<std::size_t>(whole * stepsPerDot), rest);
            marks[s] = sum;
        }
        return marks;
    };
    const std::vector<float> dotMark = markOf(stepsPerDot + weight_), dashMark = markOf(3 * stepsPerDot + weight_);
    const auto& keyed = *keyed_;
    // Starts from which a character would run past the stretch stay impossible. Gaps add nothing
    // to a score, since the evidence is already a ratio against the tone's absence.
    scores_.assign(keyed.size(), std::vector<float>(n, impossible));
    for (std::size_t c = 0; c < keyed.size(); ++c)
        for (int s = 0; s + keyed[c].steps < steps_; ++s) {
            float score = 0;
            for (const auto& [a, b] : keyed[c].on) {
                const auto at = static_cast<std::size_t>(s + a);
                // A mark's length tells dot from dash: at one weight they always differ by 8
                // steps.
                score += b - a == stepsPerDot + weight_ ? dotMark[at] : dashMark[at];
            }
            scores_[c][static_cast<std::size_t>(s)] = score;
        }
}

void Search::readText()
{
    // Free text keeps at least a letter gap between its characters, and a word gap from a frame.
    const auto& keyed = *keyed_;
    const auto n = static_cast<std::size_t>(steps_);
    // This is the unstretched letter gap, whatever letterSteps_ holds: 12 - 2 = 10 steps at weight
    // 0. It is a lower bound only, so longer gaps in free text cost nothing.
    const auto minimumGap = static_cast<std::size_t>(keyerGap(letterGapDots * stepsPerDot) - slack);
    const auto frameGap = static_cast<std::size_t>(keyerGap(wordSteps_) - slack);
    std::vector<float> ends(n, impossible);
    before_.assign(n, 0.0f);
    float best = 0, bestForFrame = 0;
    for (std::size_t s = 0; s < n; ++s) {
        // Running maxima over all ends far enough back. They begin at 0, the score of no text, so
        // before_ is never negative. The ends read here are final, because any character ending
        // there started at an earlier step.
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
    // The same recurrence backwards: going down in x, later[e] is already known for every end e
    // after x.
    for (std::size_t x = n; x-- > 0;) {
        float start = impossible;
        for (std::size_t c = 0; c < keyed.size(); ++c) {
            const std::size_t e = x + static_cast<std::size_t>(keyed[c].steps);
            if (e < n && scores_[c][x] > impossible) start = std::max(start, scores_[c][x] - textCost + later[e]);
        }
        starts[x] = start;
        // Stays at 0 when no text scores better than silence.
        textOnly_ = std::max(textOnly_, start);
        if (x + minimumGap < n) laterForText = std::max(laterForText, starts[x + minimumGap]);
        if (x + frameGap < n) laterForFrame = std::max(laterForFrame, starts[x + frameGap]);
        later[x] = std::max(0.0f, laterForText);
        after_[x] = std::max(0.0f, laterForFrame);
    }
}

// Without blanks the marker runs HIHIDEQUALT1, so words begin at indices 2, 4 and 6.
int Search::markerGapBefore(std::size_t k) const
{
    return keyerGap(k == 2 || k == 4 || k == 6 ? wordSteps_ : letterSteps_);
}

// The slot's nominal gap only tells a word gap from a letter gap; the length comes from the
// sender's own spacing, less the weight.
int Search::gapBefore(std::size_t k) const
{
    return keyerGap(frameSlots()[k].gapSteps == wordGapDots * stepsPerDot ? wordSteps_ : letterSteps_);
}

// Needs before_ from readText(), from which the first character starts.
void Search::readMarker()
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
        // A plain assignment is enough: the character at k has one fixed length, so each end step
        // is reached from one start only.
        for (std::size_t s = 0; s + length < n; ++s)
            if (start[s] > impossible && scores_[c][s] > impossible)
                markerFinish_[k][s + length] = start[s] + scores_[c][s];
    }
}

// Returns impossible and -1 if no end within slack is reachable. Ties go to the earliest end. The
// traceback repeats this search with the same arguments as the forward pass, which is how it finds
// the same predecessor without stored back pointers.
std::pair<float, int> Search::bestEnd(const std::vector<float>& finish, int nominal) const
{
    std::pair<float, int> best{impossible, -1};
    for (int e = std::max(0, nominal - slack); e <= std::min(steps_ - 1, nominal + slack); ++e)
        if (finish[static_cast<std::size_t>(e)] > best.first) best = {finish[static_cast<std::size_t>(e)], e};
    return best;
}

Search::Path Search::bestFrame()
{
    const auto& slots = frameSlots();
    const auto& keyed = *keyed_;
    const auto n = static_cast<std::size_t>(steps_);
    readText();
    start_.assign(frameLength, std::vector<float>(n, impossible));
    finish_.assign(frameLength, std::vector<float>(n, impossible));
    endLetter_.assign(frameLength, std::vector<std::uint8_t>(n, 0));
    readMarker();
    // A frame may follow free text, silence or the marker; the loop below lets the marker win only
    // where it scores strictly higher.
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
        // The cost of choosing a character among those a place allows: ln 10, about 2.3, for ten
        // candidates, and nothing for one. It is the same for every path, so it is subtracted once
        // at the end.
        prior += std::log(static_cast<double>(slots[k].letters.size()));
        if (k > 0) {
            // The gap before this character may be a little shorter or longer than it should be.
            float* start = start_[k].data();
            const float* before = finish_[k - 1].data();
            const int gap = gapBefore(k);
            // Covers the same window of ends as bestEnd(), so the traceback can recover the
            // maximum taken here. Starting s at gap + d keeps the index into before from going
            // negative.
            for (int d = -slack; d <= slack; ++d)
                for (int s = std::max(0, gap + d); s < steps_; ++s) start[s] = std::max(start[s], before[s - gap - d]);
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
            // The position within the slot's list, not in the alphabet; a place must have no more
            // than 256 candidates to fit.
            const auto index = static_cast<std::uint8_t>(i);
            for (std::size_t s = 0; s + length < n; ++s) {
                const float total = start[s] + score[s];
                // Candidates of different lengths can meet at one end step, so the winner's index
                // is stored with its score.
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
    // No frame fits: the score is still impossible, and letters and starts hold only zeros.
    if (t < 0) return path;
    // Here t is the end step of character k. The stored letter gives its length and so its start,
    // from which the previous end is found.
    for (std::size_t k = frameLength; k-- > 0;) {
        const std::size_t c = slots[k].letters[endLetter_[k][static_cast<std::size_t>(t)]];
        path.letters[k] = c;
        const int s = t - keyed[c].steps;
        path.starts[k] = s;
        // The previous character ends where the gap before this one begins.
        if (k > 0) t = bestEnd(finish_[k - 1], s - gapBefore(k)).second;
    }
    // The marker is traced only if the chosen start was reached through it; otherwise markerStarts
    // stays empty.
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

// Each value joins the forward score up to a character's start, the character's own score and the
// best of what follows. The prior is not subtracted, so these values lie above path.score by that
// constant and are to be compared with one another.
std::array<std::vector<float>, frameLength> Search::maxMarginals(const Path& path) const
{
    // 200 steps either side of the best path's start.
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
                // Skipped before adding, so that no sum is built on an impossible part.
                if (score[s] <= impossible || after[s + length] <= impossible) continue;
                const float rest = score[s] + after[s + length];
                fromStart[s] = std::max(fromStart[s], rest);
                // The limit applies to the character being scored; fromStart above keeps every
                // start for the places before it.
                if (start_[k][s] > impossible && std::abs(static_cast<int>(s) - path.starts[k]) <= near)
                    best = std::max(best, start_[k][s] + rest);
            }
            marginals[k][i] = best;
        }
        if (k == 0) break;
        const int gap = gapBefore(k);
        std::vector<float> before(n, impossible);
        // Carries the scores back across the gap, the mirror of the forward step: a character
        // ending at e may be followed by a start at e + gap, give or take slack. After the swap,
        // after belongs to place k - 1.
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

}  // namespace qualt1::morse::detail
