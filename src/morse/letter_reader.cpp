#include "letter_reader.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "beacon_format.h"
#include "morse_code.h"
#include "percentile.h"

namespace qualt1::morse {
namespace {

constexpr double slowestDot = 1.2 / 10, fastestDot = 1.2 / 40;  // seconds, 10 and 40 WPM
constexpr double spanSeconds = 100;                             // a transmission longer than this is read in parts

}  // namespace

LetterReader::LetterReader(double hopSeconds, LetterListener& listener)
    : hopSeconds_(hopSeconds), listener_(listener), dotHops_(0.06 / hopSeconds)
{
}

void LetterReader::onGapSoFar(const Run& gap)
{
    if (speedKnown_) onGap(gap.start, gap.hops);
}

void LetterReader::onLastRun(const Run& last)
{
    if (last.hops > 0) onRun(last);
    // A recording that ends before sixteen marks were heard is read at the speed what there is of it gives.
    if (!speedKnown_ && !startRuns_.empty()) {
        learnTiming(startRuns_);
        speedKnown_ = true;
        std::vector<Run> runs;
        runs.swap(startRuns_);
        for (const Run& r : runs) onRun(r);
    }
}

void LetterReader::finish(double endHop)
{
    endWord(true);
    endTransmission(endHop);
}

void LetterReader::onRun(const Run& run)
{
    if (!speedKnown_) {
        startRuns_.push_back(run);
        const auto marks = std::count_if(startRuns_.begin(), startRuns_.end(), [](const Run& r) { return r.mark; });
        if (marks < 16) return;
        learnTiming(startRuns_);
        listener_.speedLearnt(dotHops_);
        speedKnown_ = true;
        std::vector<Run> runs;
        runs.swap(startRuns_);
        for (const Run& r : runs) onRun(r);
        return;
    }
    if (run.mark) {
        if (elements_.empty()) letterStart_ = run.start;
        lastMarkEnd_ = run.start + run.hops;
        elements_.push_back(run.hops);
        gapStage_ = 0;
        followTiming(run);
        return;
    }
    onGap(run.start, run.hops);
    followTiming(run);
    // A stretch too long to keep is read in parts.
    const double spanHops = run.start - static_cast<double>(spanStart_);
    if (gapStage_ < 4 && spanHops * hopSeconds_ > spanSeconds) {
        endTransmission(run.start + std::min(run.hops, 12 * dotHops_), true);
        gapStage_ = 4;
    }
    if (gapStage_ == 4) spanStart_ = static_cast<std::size_t>(std::max(0.0, run.start + run.hops - dotHops_));
}

void LetterReader::onGap(double start, double hops)
{
    // A gap ends a letter, a word, a line and a transmission as it grows past each one's length, while it is
    // under way: what is read does not depend on how long the pause after a transmission is.
    if (gapStage_ < 1 && hops >= letterGapAbove()) {
        endLetter();
        gapStage_ = 1;
    }
    if (gapStage_ < 2 && hops >= wordGapAbove()) {
        endWord(false);
        gapStage_ = 2;
    }
    if (gapStage_ < 3 && hops >= lineGapAbove()) {
        endWord(true);
        gapStage_ = 3;
        // The letters of a whole frame are counted from the last line end: a transmission held through a pause
        // (heard as a fade) holds the next one's letters after the pause.
        lettersInSpan_ = 0;
    }
    // In noise a few letters lost in a row look like a pause of a dozen dots, so a transmission ends only at a
    // pause twice as long as a line's end; the frames are read up to well into it, as its first dots may have
    // been lost as well. A transmission that already holds as many letters as the marker and a whole frame (since its
    // last line end) ends after 8 dots instead, so that a live frame comes out within a second of its last mark (0.64 s
    // at 15 WPM): letters lost inside the frame would have left fewer. Ending at the word gap instead lost a sixth of
    // the frames at -9 dB, where noise adds letters; at 8 dots it costs about one in a hundred there. Marks that had
    // faded well below the transmission's strongest before the gap say it may be a fade, not a pause.
    const bool wholeFrame = lettersInSpan_ >= beacon::markerWithoutBlanks.size() + beacon::frameLength;
    if (gapStage_ < 4 && (hops >= endGapAbove() || (wholeFrame && !faded_ && gapStage_ >= 2 && hops >= 8 * dotHops_))) {
        endTransmission(start + std::min(hops, 12 * dotHops_), hops < endGapAbove());
        gapStage_ = 4;
    }
}

double LetterReader::letterGapAbove() const
{
    return (timing_.elementGap + timing_.letterUnits * dotHops_) / 2;
}

double LetterReader::wordGapAbove() const
{
    return (timing_.letterUnits + timing_.wordUnits) / 2 * dotHops_;
}

double LetterReader::lineGapAbove() const
{
    // Clearly longer than the longest word gaps.
    return std::max(12.0, 1.7 * timing_.wordUnits) * dotHops_;
}

double LetterReader::endGapAbove() const
{
    // Within a few seconds of the last mark, however slow the spacing.
    const double line = lineGapAbove();
    const double gap = std::min(std::max(25 * dotHops_, 2 * line), std::max(line, 3 / hopSeconds_));
    // A clear signal that fades (QSB, a satellite's spin) can vanish for a second or two inside a frame: a
    // transmission heard clearly at some time ends no sooner than 3 seconds after its last mark, so that the frame
    // is read whole.
    return clear_ ? std::max(gap, 3 / hopSeconds_) : gap;
}

namespace {

// The means of values split into clusters at the midpoints between the centres, for centres in ascending order;
// a cluster none of the values falls in keeps its centre.
template <typename Values>
void kMeans(const Values& values, std::vector<double>& centres)
{
    for (int iteration = 0; iteration < 10; ++iteration) {
        std::vector<double> sum(centres.size(), 0.0), count(centres.size(), 0.0);
        for (const double v : values) {
            std::size_t k = 0;
            while (k + 1 < centres.size() && v > (centres[k] + centres[k + 1]) / 2) ++k;
            sum[k] += v;
            count[k] += 1;
        }
        for (std::size_t k = 0; k < centres.size(); ++k)
            if (count[k] > 0) centres[k] = sum[k] / count[k];
    }
}

constexpr std::size_t spacingKept = 48;  // gaps between letters and words, for their clusters

}  // namespace

void LetterReader::learnTiming(const std::vector<Run>& runs)
{
    const double fastest = fastestDot / hopSeconds_, slowest = slowestDot / hopSeconds_;
    std::vector<double> marks, gaps, lengths;
    bool heard = false;  // the silence before the first mark is no gap of the sender's
    for (const Run& r : runs) {
        heard = heard || r.mark;
        if (!heard) continue;
        if (r.mark) marks.push_back(r.hops);
        if (!r.mark && r.hops * hopSeconds_ < 3) gaps.push_back(r.hops);
        if (r.mark || r.hops * hopSeconds_ < 0.5) lengths.push_back(r.hops);
    }
    // A first guess of the unit: about a quarter of all marks and gaps of ordinary text are one dot long.
    const double guess = std::clamp(percentile(lengths, 0.25), fastest, slowest);
    // Gaps within letters: those not much longer than a unit.
    std::vector<double> g{guess, 3 * guess};
    kMeans(gaps, g);
    // Marks: dots and dashes, starting from the shortest and the longest. Where they do not split into two
    // clusters some way apart, all are dots unless they are long beside the gaps within letters.
    std::vector<double> m{guess, 3 * guess};
    if (!marks.empty()) {
        const auto [shortest, longest] = std::minmax_element(marks.begin(), marks.end());
        m = {*shortest, *longest};
    }
    kMeans(marks, m);
    if (m[1] < 1.8 * m[0]) {
        const double all = (m[0] + m[1]) / 2;
        m = all > 2.5 * g[0] ? std::vector<double>{all / 3, all} : std::vector<double>{all, 3 * all};
    }
    timing_.dotMark = m[0];
    timing_.dashMark = m[1];
    timing_.elementGap = g[0];
    dotHops_ = std::clamp((timing_.dotMark + timing_.elementGap) / 2, fastest, slowest);
    spacing_.clear();
    for (const double gap : gaps)
        if (gap > letterGapAbove()) spacing_.push_back(gap / dotHops_);
    learnSpacing();
}

void LetterReader::learnSpacing()
{
    // The gaps between letters and between words start as the shortest and the longest of the gaps kept, the
    // sender's spacing being whatever it is. Where those are all about as long, they are gaps between letters
    // unless they are long, and the other cluster keeps its length.
    if (spacing_.empty()) return;
    // Of the clusterings that start from a few pairs of the gaps, the one whose gaps are nearest their means.
    const std::vector<double> gaps(spacing_.begin(), spacing_.end());
    std::vector<double> c;
    double least = 1e300;
    for (const auto& [low, high] : {std::pair{0.0, 1.0}, std::pair{0.2, 0.8}, std::pair{0.1, 0.6}}) {
        std::vector<double> centres{percentile(gaps, low), percentile(gaps, high)};
        kMeans(gaps, centres);
        double spread = 0;
        for (const double g : gaps) {
            const double d = g < (centres[0] + centres[1]) / 2 ? g - centres[0] : g - centres[1];
            spread += d * d;
        }
        if (spread < least) {
            least = spread;
            c = centres;
        }
    }
    if (c[1] > 1.6 * c[0]) {
        timing_.letterUnits = c[0];
        timing_.wordUnits = c[1];
    } else if (c[1] < 5) {
        timing_.letterUnits = (c[0] + c[1]) / 2;
    } else {
        timing_.wordUnits = (c[0] + c[1]) / 2;
    }
    // The clusters keep apart, and the spacing within what any sender uses.
    timing_.letterUnits = std::clamp(timing_.letterUnits, 1.5 * timing_.elementGap / dotHops_, 15.0);
    timing_.wordUnits = std::clamp(timing_.wordUnits, 1.6 * timing_.letterUnits, 30.0);
}

void LetterReader::followTiming(const Run& run)
{
    // Each mark and gap within a letter moves the mean of its cluster a little, each gap between letters or
    // words joins the last ones kept: the timing follows a sender who speeds up or slows down.
    const auto follow = [](double& centre, double hops, double rate) {
        centre += rate * std::clamp(hops - centre, -centre / 2, centre);
    };
    if (run.mark) {
        if (firstMark_ < 0) firstMark_ = run.start;
        follow(run.hops < (timing_.dotMark + timing_.dashMark) / 2 ? timing_.dotMark : timing_.dashMark, run.hops, 0.1);
    } else if (run.hops < letterGapAbove()) {
        follow(timing_.elementGap, run.hops, 0.1);
    } else if (run.hops < lineGapAbove() && firstMark_ >= 0) {
        spacing_.push_back(run.hops / dotHops_);
        if (spacing_.size() > spacingKept) spacing_.pop_front();
        learnSpacing();
    }
    timing_.dashMark = std::max(timing_.dashMark, 1.8 * timing_.dotMark);
    dotHops_ =
        std::clamp((timing_.dotMark + timing_.elementGap) / 2, fastestDot / hopSeconds_, slowestDot / hopSeconds_);
}

void LetterReader::endLetter()
{
    if (elements_.empty()) return;
    // A mark's length is weighed against the sender's own dots and dashes.
    const double dot = std::log(timing_.dotMark), dash = std::log(timing_.dashMark);
    const double sigma = std::max(0.2, 0.32 * (dash - dot));
    Letter letter;
    letter.time = letterStart_ * hopSeconds_;
    letter.startHop = letterStart_;
    letter.endHop = lastMarkEnd_;
    std::vector<double> dotLog, dashLog;
    for (const double hops : elements_) {
        const double x = std::log(std::max(hops, 0.5));
        const double asDot = -(x - dot) * (x - dot) / (2 * sigma * sigma);
        const double asDash = -(x - dash) * (x - dash) / (2 * sigma * sigma);
        const double total = std::max(asDot, asDash) + std::log1p(std::exp(-std::abs(asDot - asDash)));
        dotLog.push_back(asDot - total);
        dashLog.push_back(asDash - total);
    }
    for (const char c : alphabet()) {
        const std::string_view code = codeOf(c);
        if (code.size() != elements_.size()) continue;
        double ll = 0;
        for (std::size_t e = 0; e < code.size(); ++e) ll += code[e] == '.' ? dotLog[e] : dashLog[e];
        letter.candidates.push_back({c, ll});
    }
    if (letter.candidates.empty()) letter.candidates.push_back({'?', 0});
    std::sort(letter.candidates.begin(), letter.candidates.end(),
              [](const Candidate& a, const Candidate& b) { return a.logLikelihood > b.logLikelihood; });
    double sum = 0;
    for (const Candidate& c : letter.candidates) sum += std::exp(c.logLikelihood - letter.candidates[0].logLikelihood);
    listener_.letterRead({letter.startHop, letter.endHop, letter.candidates[0].character, 1 / sum, elements_.size()});
    word_.push_back(std::move(letter));
    ++lettersInSpan_;
    elements_.clear();
}

void LetterReader::endWord(bool lineEnd)
{
    endLetter();
    if (!word_.empty()) {
        std::vector<Letter> word = std::move(word_);
        word_.clear();
        listener_.wordRead(std::move(word));
    }
    if (lineEnd) listener_.lineEnded();
}

void LetterReader::endTransmission(double endHop, bool early)
{
    lettersInSpan_ = 0;
    clear_ = false;
    strongestMarks_ = 0;
    faded_ = false;
    listener_.transmissionEnded(spanStart_, endHop, early);
}

}  // namespace qualt1::morse
