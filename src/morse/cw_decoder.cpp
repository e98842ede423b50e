#include "cw_decoder.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string_view>

#include "beacon_text.h"
#include "frame_search.h"
#include "morse_code.h"

namespace qualt1::morse {
namespace {

constexpr double pi = std::numbers::pi;
constexpr double slowestDot = 1.2 / 10, fastestDot = 1.2 / 40;  // seconds, 10 and 40 WPM
constexpr double uncertain = 0.35;  // below this certainty a field's disagreeing characters are given as "?"
// A letter the letter reader is this sure of, read from the sender's own timing (or fairly sure of, with another
// number of marks), puts a frame's reading of that place in doubt where the two differ; only where the tone's power
// in a hop stands this far over the noise's (some +1 dB in 2500 Hz), as deeper in noise a mark cut in two or lost
// makes the letter reader sure of a wrong letter.
constexpr double sureLetter = 0.9, fairlySureLetter = 0.7;
constexpr double clearSignal = 6.3;
constexpr double windowDots = 0.5;      // the moving sum covers half a dot
constexpr double spanSeconds = 100;     // a transmission longer than this is read in parts
constexpr double historySeconds = 120;  // the hops kept for reading a transmission as a whole
// The tone follower: its gains for the tone and for the rate of its drift (a second-order loop, damped
// (0.7), settling in about a third of a second of key-down; measured on drifting and steady tones down to -9 dB), the
// fastest drift it takes, how long it keeps on drifting unheard, and the band it follows the tone in.
constexpr double toneGain = 0.01, driftGain = 5e-5;
constexpr double acquireToneGain = 0.03, acquireDriftGain = 4.5e-4, acquireSeconds = 1.5;  // the first key-down
constexpr double maxDrift = 200;                                                           // Hz a second
constexpr double coastSeconds = 4;
constexpr double lowestFollowed = 150, highestFollowed = 3050;

}  // namespace

CwDecoder::CwDecoder(DecoderOptions options) : options_(options)
{
    hop_ = std::max(1, static_cast<int>(std::lround(options_.sampleRate * 0.002)));
    hopSeconds_ = static_cast<double>(hop_) / options_.sampleRate;
    dotHops_ = 0.06 / hopSeconds_;
    windowLength_ = static_cast<std::size_t>(std::max(2.0, std::round(dotHops_ * windowDots)));
    toneHz_ = options_.toneHz;
    rotation_ = std::polar(1.0, -2 * pi * toneHz_ / options_.sampleRate);
    driftPerHop_ = options_.driftHzPerSecond * hopSeconds_;
}

void CwDecoder::startAt(std::size_t sample)
{
    hops_ = firstHop_ = spanStart_ = sample / static_cast<std::size_t>(hop_);
}

double CwDecoder::wpm() const
{
    return 1.2 / (dotHops_ * hopSeconds_);
}

void CwDecoder::process(const float* samples, std::size_t count)
{
    mix(samples, count);
}

void CwDecoder::mix(const float* samples, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        accumulator_ += static_cast<double>(samples[i]) * oscillator_;
        oscillator_ *= rotation_;
        if (++inHop_ == hop_) {
            oscillator_ /= std::abs(oscillator_);
            onHop(accumulator_ / static_cast<double>(hop_));
            accumulator_ = 0;
            inHop_ = 0;
        }
    }
}

void CwDecoder::onHop(std::complex<double> z)
{
    ++hops_;
    const std::complex<double> previous = windowSum_;
    window_.push_back(z);
    windowSum_ += z;
    while (window_.size() > windowLength_) {
        windowSum_ -= window_.front();
        window_.pop_front();
    }
    const double length = static_cast<double>(window_.size());
    const double power = std::norm(windowSum_) / (length * length);
    if (history_.empty()) historyStart_ = hops_;
    history_.push_back(power);
    hopHistory_.push_back(z);
    if (history_.size() > static_cast<std::size_t>(historySeconds / hopSeconds_)) {
        history_.pop_front();
        hopHistory_.pop_front();
        ++historyStart_;
    }

    // Follow the tone as it drifts (Doppler, a receiver or transmitter warming up): a loop that measures how
    // fast the phase turns while the key is clearly down, and keeps both the tone and the rate of its drift,
    // so that a steady drift is followed without lag and the tone moves on through the gaps.
    if (key_ && levelsKnown_ && power > 4 * noise_) {
        lastKeyedHop_ = static_cast<double>(hops_);
        const double error = std::arg(windowSum_ * std::conj(previous)) / (2 * pi * hopSeconds_);  // in Hz
        // Faster at first, to catch a tone that was already drifting when it was found.
        const bool acquiring = static_cast<double>(clearHops_++) * hopSeconds_ < acquireSeconds;
        toneHz_ += (acquiring ? acquireToneGain : toneGain) * error;
        driftPerHop_ = std::clamp(driftPerHop_ + (acquiring ? acquireDriftGain : driftGain) * error,
                                  -maxDrift * hopSeconds_, maxDrift * hopSeconds_);
    } else if (static_cast<double>(hops_ - firstHop_) > coastSeconds / hopSeconds_ &&
               (lastKeyedHop_ < 0 || static_cast<double>(hops_) - lastKeyedHop_ > coastSeconds / hopSeconds_)) {
        driftPerHop_ *= 0.99;  // long unheard: the drift is no longer known
    }
    if (driftPerHop_ != 0 || (key_ && levelsKnown_)) {
        toneHz_ += driftPerHop_;
        // Within the passband, widened to a tone the user gave, and short of half the rate.
        const double low =
            std::max(10.0, std::min(lowestFollowed, options_.toneHz > 0 ? options_.toneHz : lowestFollowed) - 50);
        const double high = std::min(options_.sampleRate / 2.0 - 50, std::max(highestFollowed, options_.toneHz) + 50);
        toneHz_ = std::clamp(toneHz_, low, std::max(low, high));
        rotation_ = std::polar(1.0, -2 * pi * toneHz_ / options_.sampleRate);
    }

    if (levelsKnown_) {
        slice(power);
        return;
    }
    startPowers_.push_back(power);
    if (startPowers_.size() >= static_cast<std::size_t>(1.5 / hopSeconds_)) initialiseLevels();
}

void CwDecoder::initialiseLevels()
{
    // Noise power is exponentially distributed: its 20th percentile is 0.223 times its mean.
    const double signal = percentile(startPowers_, 0.95);
    // A clean recording has no noise at all: 40 dB below the signal stands for it.
    const double noise = std::max(percentile(startPowers_, 0.2) / 0.223, signal * 1e-4);
    if (signal <= 0 || signal < 8 * noise) {
        // No keying yet: keep the last second only and look again later.
        const auto keep = static_cast<std::size_t>(1.0 / hopSeconds_);
        if (startPowers_.size() > keep)
            startPowers_.erase(startPowers_.begin(), startPowers_.end() - static_cast<std::ptrdiff_t>(keep));
        return;
    }
    noise_ = noise;
    signal_ = signal;
    levelsKnown_ = true;
    std::vector<double> powers;
    powers.swap(startPowers_);
    stateSince_ = candidateSince_ = hops_ - powers.size();
    const std::size_t now = hops_;
    hops_ -= powers.size();
    for (const double p : powers) {
        ++hops_;
        slice(p);
    }
    hops_ = now;
}

double CwDecoder::decisionLevel() const
{
    // Half the amplitude keeps the lengths of marks and gaps true after the moving sum; in noise the
    // level rises to the geometric mean of signal and noise.
    return std::max({signal_ / 4, std::sqrt(signal_ * noise_), 3.0 * noise_});
}

CwDecoder::Keying CwDecoder::keying(std::string_view text) const
{
    // The sender's own timing, in units.
    const double dot = std::clamp(timing_.dotMark / dotHops_, 0.5, 1.5);
    const double dash = std::clamp(timing_.dashMark / dotHops_, 2.2, 4.5);
    const double element = std::clamp(timing_.elementGap / dotHops_, 0.5, 1.5);
    const double letterGap = std::clamp(timing_.letterUnits, 2.0, 15.0);
    Keying k;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i > 0) k.units += letterGap;
        const std::string_view code = codeOf(text[i]);
        for (std::size_t e = 0; e < code.size(); ++e) {
            if (e > 0) k.units += element;
            const double length = code[e] == '.' ? dot : dash;
            k.on.emplace_back(k.units, k.units + length);
            k.units += length;
        }
    }
    return k;
}

CwDecoder::WordPower CwDecoder::wordPower(double startHop, double endHop) const
{
    WordPower w;
    w.startHop = startHop;
    w.endHop = endHop;
    w.heardUnits = (endHop - startHop) / dotHops_;
    w.level = decisionLevel();
    return w;
}

double CwDecoder::templateScore(const Keying& k, const WordPower& w) const
{
    // A reading much longer or shorter than the word heard does not fit it.
    if (std::abs(k.units - w.heardUnits) > std::max(1.5, 0.12 * w.heardUnits)) return -1e300;
    // The reading is laid over the word from its first mark to its last, then moved and stretched a little;
    // it scores the power above the decision level where it keys down and below it where it keys up.
    const double fitted = std::clamp(w.heardUnits / k.units, 0.9, 1.1);
    const std::size_t end = historyStart_ + history_.size();
    double best = -1e300;
    for (const double stretch : {fitted * 0.97, fitted, fitted * 1.03}) {
        const double dot = dotHops_ * stretch;
        for (const double shift : {-0.25, 0.0, 0.25}) {
            const double start = w.startHop + shift * dot;
            const double stop = std::max(start + k.units * dot, w.endHop) + dot;
            double score = 0;
            std::size_t next = 0;
            for (auto hop = static_cast<std::size_t>(std::max(start, static_cast<double>(historyStart_)));
                 static_cast<double>(hop) < stop && hop < end; ++hop) {
                const double u = (static_cast<double>(hop) - start) / dot;
                while (next < k.on.size() && k.on[next].second <= u) ++next;
                const bool keyed = next < k.on.size() && k.on[next].first <= u;
                const double p = history_[hop - historyStart_];
                score += keyed ? p - w.level : w.level - p;
            }
            best = std::max(best, score);
        }
    }
    return best;
}

void CwDecoder::slice(double power)
{
    // Half the amplitude keeps the lengths of marks and gaps true after the moving sum; in noise the
    // threshold rises to the geometric mean of the levels.
    const double threshold = decisionLevel();
    const bool above = power > (key_ ? threshold / 1.2 : threshold * 1.2);
    if (above) {
        signal_ += 0.03 * (power - signal_);
    } else if (!key_) {
        noise_ = std::max(noise_ + 0.003 * (power - noise_), signal_ * 1e-4);
    }
    const std::size_t now = hops_;
    if (above == key_) {
        candidate_ = key_;
        if (!key_ && speedKnown_) onGap(static_cast<double>(stateSince_), static_cast<double>(now - stateSince_));
        return;
    }
    if (candidate_ != above) {
        candidate_ = above;
        candidateSince_ = now;
    }
    const double minimum = std::max(2.0, 0.3 * dotHops_);
    if (static_cast<double>(now - candidateSince_ + 1) < minimum) return;
    const Run run{key_, static_cast<double>(candidateSince_ - stateSince_), static_cast<double>(stateSince_)};
    key_ = above;
    stateSince_ = candidateSince_;
    if (run.hops > 0) onRun(run);
}

void CwDecoder::onRun(const Run& run)
{
    if (!speedKnown_) {
        startRuns_.push_back(run);
        const auto marks = std::count_if(startRuns_.begin(), startRuns_.end(), [](const Run& r) { return r.mark; });
        if (marks < 16) return;
        learnTiming(startRuns_);
        windowLength_ = static_cast<std::size_t>(std::max(2.0, std::round(dotHops_ * windowDots)));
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
        flushSpan(run.start + std::min(run.hops, 12 * dotHops_));
        gapStage_ = 4;
    }
    if (gapStage_ == 4) spanStart_ = static_cast<std::size_t>(std::max(0.0, run.start + run.hops - dotHops_));
}

void CwDecoder::onGap(double start, double hops)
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
    }
    // In noise a few letters lost in a row look like a pause of a dozen dots, so a transmission ends only at a
    // pause twice as long as a line's end; the frames are read up to well into it, as its first dots may have
    // been lost as well.
    if (gapStage_ < 4 && hops >= endGapAbove()) {
        flushSpan(start + std::min(hops, 12 * dotHops_));
        gapStage_ = 4;
    }
}

double CwDecoder::letterGapAbove() const
{
    return (timing_.elementGap + timing_.letterUnits * dotHops_) / 2;
}

double CwDecoder::wordGapAbove() const
{
    return (timing_.letterUnits + timing_.wordUnits) / 2 * dotHops_;
}

double CwDecoder::lineGapAbove() const
{
    // Clearly longer than the longest word gaps.
    return std::max(12.0, 1.7 * timing_.wordUnits) * dotHops_;
}

double CwDecoder::endGapAbove() const
{
    // Within a few seconds of the last mark, however slow the spacing.
    const double line = lineGapAbove();
    return std::min(std::max(25 * dotHops_, 2 * line), std::max(line, 3 / hopSeconds_));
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

void CwDecoder::learnTiming(const std::vector<Run>& runs)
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

void CwDecoder::learnSpacing()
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

void CwDecoder::followTiming(const Run& run)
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

void CwDecoder::flushSpan(double endHop)
{
    // Even a transmission of which no character was read may hold a frame that can be read as a whole.
    std::vector<SpanSymbol> symbols;
    symbols.swap(span_);
    std::vector<PlainLetter> letters;
    letters.swap(spanLetters_);
    const std::size_t historyEnd = historyStart_ + history_.size();
    const std::size_t begin = std::max(spanStart_, historyStart_);
    const std::size_t end = std::min(historyEnd, static_cast<std::size_t>(std::max(0.0, endHop)));
    if (end <= begin) {
        for (const SpanSymbol& s : symbols) put(s.symbol);
        return;
    }
    const Transmission transmission(
        std::vector<std::complex<double>>(hopHistory_.begin() + static_cast<std::ptrdiff_t>(begin - historyStart_),
                                          hopHistory_.begin() + static_cast<std::ptrdiff_t>(end - historyStart_)),
        dotHops_);
    const auto offset = static_cast<double>(begin);
    std::vector<FoundFrame> frames = transmission.findFrames();
    for (FoundFrame& frame : frames) {
        for (double& hop : frame.startHops) hop += offset;
        for (double& hop : frame.markerStartHops) hop += offset;
        frame.startHop += offset;
        frame.endHop += offset;
    }
    // Where the signal is clear, the letter reader is right about the letters it is sure of.
    if (transmission.signalToNoise() >= clearSignal) {
        for (FoundFrame& frame : frames) checkAgainstLetters(frame, letters);
        for (SpanSymbol& s : symbols)
            if (s.disputed) {
                s.symbol.character = '?';
                s.symbol.confidence = 0;
            }
    }

    // A frame's character read word by word where the transmission as a whole gave no frame must fit the keying
    // heard in its place, as the frames read as a whole do: each letter where the letter reader heard it, or the
    // whole word over where it was heard where the word fitter read it in other letters.
    const double delay = static_cast<double>(windowLength_) / 2;  // of the moving sum the letters were sliced from
    const auto isLetter = [&](std::size_t i) {
        return symbols[i].symbol.character != ' ' && symbols[i].symbol.character != '\n';
    };
    for (std::size_t i = 0; i < symbols.size();) {
        if (!symbols[i].framed || !isLetter(i)) {
            ++i;
            continue;
        }
        const bool wholeWord = symbols[i].wordStartHop >= 0;
        std::size_t last = i;
        if (wholeWord)
            while (last + 1 < symbols.size() && isLetter(last + 1) && symbols[last + 1].framed &&
                   symbols[last + 1].wordStartHop == symbols[i].wordStartHop)
                ++last;
        // Nothing keyed for a letter gap at least after the last letter read.
        double next = (wholeWord ? symbols[i].wordEndHop : symbols[last].endHop) + 3 * dotHops_;
        for (std::size_t j = last + 1; j < symbols.size(); ++j)
            if (isLetter(j)) {
                next = std::min(next, symbols[j].wordStartHop >= 0 ? symbols[j].wordStartHop : symbols[j].startHop);
                break;
            }
        std::string text;
        for (std::size_t j = i; j <= last; ++j) text += symbols[j].symbol.character;
        if (text.find('?') == std::string::npos) {
            const double start = wholeWord ? symbols[i].wordStartHop : symbols[i].startHop;
            const double stop = wholeWord ? symbols[i].wordEndHop : symbols[i].endHop;
            const std::vector<bool> flagged =
                transmission.contradicted(text, start - delay - offset, stop - delay - offset, next - delay - offset);
            for (std::size_t j = i; j <= last; ++j)
                if (flagged[j - i]) {
                    symbols[j].symbol.character = '?';
                    symbols[j].symbol.confidence = 0;
                }
        }
        i = last + 1;
    }

    // The frames read as a whole take the place of what was read of them character by character. Of the other
    // words, those that free text read from the tone itself does not bear out are marks of noise, and go.
    std::vector<bool> keep(symbols.size(), true);
    for (std::size_t first = 0; first < symbols.size();) {
        if (!isLetter(first)) {
            ++first;
            continue;
        }
        std::size_t last = first;
        while (last + 1 < symbols.size() && isLetter(last + 1)) ++last;
        const double from = symbols[first].symbol.time / hopSeconds_ - offset - dotHops_;
        const double to = symbols[last].endHop - offset + dotHops_;
        if (!transmission.holdsKeying(from, to))
            for (std::size_t i = first; i <= last; ++i) keep[i] = false;
        first = last + 1;
    }
    std::size_t next = 0;
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        const double start = symbols[i].symbol.time / hopSeconds_, stop = std::max(start, symbols[i].endHop);
        while (next < frames.size() && stop >= frames[next].startHop - dotHops_) {
            putFrame(frames[next]);
            ++next;
        }
        // A letter that overlaps a frame was made of its marks (and maybe some noise next to them).
        const bool inside = std::any_of(frames.begin(), frames.end(), [&](const FoundFrame& frame) {
            return stop >= frame.startHop - dotHops_ && start <= frame.endHop + dotHops_;
        });
        if (!inside && keep[i]) put(symbols[i].symbol);
    }
    for (; next < frames.size(); ++next) putFrame(frames[next]);
}

void CwDecoder::checkAgainstLetters(FoundFrame& frame, const std::vector<PlainLetter>& letters) const
{
    // The frame is read as the beacon's keyer sends, with exact timing; a sender keying otherwise (by hand, or
    // with a keyer of his own) may fit another frame better than the one sent. Where the letter reader, which
    // goes by the sender's own timing, read a letter in the same place and is sure of it (or fairly sure, having
    // heard another number of marks), a frame character that differs from it is in doubt.
    for (std::size_t k = 0; k < frame.text.size() && k < beacon::frameLength - 2; ++k) {
        const char c = frame.text[k];
        if (c == '?') continue;
        const auto at = std::find_if(letters.begin(), letters.end(), [&](const PlainLetter& letter) {
            return std::abs(letter.startHop - frame.startHops[k]) < 0.6 * dotHops_;
        });
        if (at == letters.end() || at->character == c) continue;
        if (at->confidence < sureLetter && (at->confidence < fairlySureLetter || at->elements == codeOf(c).size()))
            continue;
        frame.text[k] = '?';
        frame.certainty[k] = std::min(frame.certainty[k], 1 - at->confidence);
    }
}

void CwDecoder::putFrame(const FoundFrame& frame)
{
    // A frame begins a line of its own unless the beacon marker alone stands before it, and ends its line.
    if (!frame.markerStartHops.empty()) {
        put({'\n', frame.startHop * hopSeconds_, 1});
        std::size_t k = 0;
        for (const char c : beacon::marker) {
            const double time = frame.markerStartHops[std::min(k, frame.markerStartHops.size() - 1)] * hopSeconds_;
            put({c, time, 1});
            if (c != ' ') ++k;
        }
        put({' ', frame.startHops.front() * hopSeconds_, 1});
    }
    if (!outLine_.empty() && outLine_ != std::string(beacon::marker) + ' ')
        put({'\n', frame.startHops.front() * hopSeconds_, 1});
    for (std::size_t i = 0; i < frame.text.size(); ++i) {
        put({frame.text[i], frame.startHops[i] * hopSeconds_, frame.certainty[i]});
        if (i >= 2 && i % 2 == 0) put({' ', frame.startHops[i] * hopSeconds_, 1});
    }
    put({'\n', frame.endHop * hopSeconds_, 1});
}

void CwDecoder::put(const DecodedSymbol& symbol)
{
    // No line begins with a blank, and no line is empty.
    if (symbol.character == '\n') {
        if (outLine_.empty()) return;
        outLine_.clear();
    } else if (symbol.character == ' ') {
        if (outLine_.empty() || outLine_.back() == ' ') return;
        outLine_ += ' ';
    } else {
        outLine_ += symbol.character;
    }
    out_.push_back(symbol);
}

void CwDecoder::endLetter()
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
    spanLetters_.push_back({letter.startHop, letter.endHop, letter.candidates[0].character, 1 / sum, elements_.size()});
    word_.push_back(std::move(letter));
    elements_.clear();
}

void CwDecoder::endWord(bool lineEnd)
{
    endLetter();
    if (!word_.empty()) emitWord();
    if (lineEnd && lineHasText_) {
        span_.push_back({{'\n', static_cast<double>(hops_) * hopSeconds_, 1}, static_cast<double>(hops_)});
        lineHasText_ = false;
        line_.clear();
    }
}

namespace {

// How many of a word's characters are not where a header (a kind letter and two figures) has them; a word of
// another length is no header at all.
std::size_t headerMisfits(std::string_view word)
{
    if (word.size() != 3) return 3;
    return (beacon::kindLetters.find(word[0]) == std::string_view::npos ? 1u : 0u) +
           (figures.find(word[1]) == std::string_view::npos ? 1u : 0u) +
           (figures.find(word[2]) == std::string_view::npos ? 1u : 0u);
}

}  // namespace

bool CwDecoder::headerFitsLetters(const std::vector<Letter>& word)
{
    // Each letter's best candidate of the kind a header has in its place is not far less likely than its best.
    constexpr double ruledOut = 3;  // log-likelihood: some 20 times less likely
    if (word.size() != 3) return false;
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string_view allowed = i == 0 ? beacon::kindLetters : figures;
        const auto& candidates = word[i].candidates;
        const auto fits = std::find_if(candidates.begin(), candidates.end(), [&](const Candidate& c) {
            return allowed.find(c.character) != std::string_view::npos;
        });
        if (fits == candidates.end() || candidates.front().logLikelihood - fits->logLikelihood > ruledOut) return false;
    }
    return true;
}

bool CwDecoder::afterMarker() const
{
    // The last words read, their blanks left out, are the marker but for a character or two.
    std::string tail;
    for (std::size_t w = line_.size(); w-- > 0 && line_.size() - w <= beacon::markerWords.size() + 1;) {
        tail.insert(0, line_[w]);
        if (editDistance(tail, beacon::markerWithoutBlanks) <= 2) return true;
        if (tail.size() > beacon::markerWithoutBlanks.size() + 2) break;
    }
    return false;
}

int CwDecoder::framePlace() const
{
    // The place in a frame the next word takes: 1 to 13 after a header (14: the frame is complete), 0 where a header
    // may come (right after the marker), -1 elsewhere, where words are plain text.
    for (std::size_t w = line_.size(); w-- > 0;) {
        if (headerMisfits(line_[w]) == 0) {
            const auto place = static_cast<int>(line_.size() - w);
            if (place <= 14) return place;
            break;
        }
    }
    return afterMarker() ? 0 : -1;
}

std::vector<std::string> CwDecoder::readingsAt(int place) const
{
    std::vector<std::string> readings;
    if (place >= 1 && place <= 12) {
        for (const char a : beacon::cutNumbers)
            for (const char b : beacon::cutNumbers) readings.push_back({a, b});
    } else if (place == 13) {
        for (const char a : alphanumerics)
            for (const char b : alphanumerics) readings.push_back({a, b});
    } else if (place == 0) {
        for (const char kind : beacon::kindLetters)
            for (const char x : figures)
                for (const char y : figures) readings.push_back({kind, x, y});
    }
    return readings;
}

CwDecoder::Fit CwDecoder::bestFit(const std::vector<Letter>& word, const std::vector<std::string>& readings) const
{
    Fit fit;
    const WordPower power = wordPower(word.front().startHop, word.back().endHop);
    for (const std::string& reading : readings) {
        const double score = templateScore(keying(reading), power);
        if (score > fit.best) {
            fit.second = fit.best;
            fit.secondReading = fit.reading;
            fit.best = score;
            fit.reading = reading;
        } else if (score > fit.second) {
            fit.second = score;
            fit.secondReading = reading;
        }
    }
    return fit;
}

void CwDecoder::emitWord()
{
    std::vector<Letter> word = std::move(word_);
    word_.clear();
    // Within a frame a word of pairs has two letters. A longer one is most likely two words run together
    // where noise filled a word gap: it is split where both parts fit best, leaving out a letter of noise
    // between them if that fits better still.
    const int place = framePlace();
    const std::size_t expected = place >= 1 && place <= 13 ? 2 : 0;
    if (expected > 0 && word.size() >= 4) {
        const auto next = readingsAt(place + 1);
        const auto here = readingsAt(place);
        double best = -1e300;
        std::size_t cut = 0, skip = 0;
        for (std::size_t i = 1; i + 1 < word.size(); ++i)
            for (std::size_t drop = 0; drop <= 1 && i + drop < word.size(); ++drop) {
                const std::vector<Letter> left(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(i));
                const std::vector<Letter> right(word.begin() + static_cast<std::ptrdiff_t>(i + drop), word.end());
                const double score = bestFit(left, here).best + bestFit(right, next).best;
                if (score > best) {
                    best = score;
                    cut = i;
                    skip = drop;
                }
            }
        if (best > -1e299) {
            emitLetters(std::vector<Letter>(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(cut)));
            emitLetters(std::vector<Letter>(word.begin() + static_cast<std::ptrdiff_t>(cut + skip), word.end()));
            return;
        }
    }
    emitLetters(std::move(word));
}

void CwDecoder::emitLetters(std::vector<Letter> word)
{
    if (word.empty()) return;
    std::string plain;
    for (const Letter& letter : word) plain += letter.candidates[0].character;
    const double start = word.front().startHop, end = word.back().endHop;
    int place = framePlace();
    // A word that itself reads as a header but for a character may begin a frame even without the marker, where
    // the letter reader does not rule out the character the header needs in its place.
    const bool byLook = place < 0 && headerMisfits(plain) == 1 && headerFitsLetters(word);
    if (byLook || (place < 0 && headerMisfits(plain) == 0)) place = 0;

    // Each reading the place allows is weighed by how well the whole word's power fits its keying; the
    // structured reading wins unless the plain one fits better by more than a dot's worth. Where two readings
    // fit almost equally well, the characters they disagree on are given as "?", so that an uncertain field
    // shows as one rather than as a wrong value.
    std::string chosen = plain;
    std::vector<double> confidence;
    for (const Letter& letter : word) {
        double sum = 0;
        for (const Candidate& c : letter.candidates)
            sum += std::exp(c.logLikelihood - letter.candidates[0].logLikelihood);
        confidence.push_back(1 / sum);
    }
    const std::vector<double> letterConfidence = confidence;
    std::vector<bool> disputed(word.size(), false);  // where the letter reader is sure of another letter

    const std::vector<std::string> readings = readingsAt(place);
    bool header = false, framed = false;
    if (!readings.empty()) {
        const double unit = std::max(signal_ - decisionLevel(), 1e-30) * dotHops_;
        const Fit fit = bestFit(word, readings);
        // Where only the word's own look makes it a header, the header must fit at least as well as the word.
        const double bonus = byLook ? 0 : unit;
        if (fit.best > -1e299 && fit.best >= templateScore(keying(plain), wordPower(start, end)) - bonus) {
            chosen = fit.reading;
            const double certainty = std::clamp(1 - std::exp(-(fit.best - fit.second) / unit), 0.0, 1.0);
            confidence.assign(chosen.size(), certainty);
            header = place == 0 && chosen.size() == 3 && beacon::kindLetters.find(chosen[0]) != std::string::npos;
            // The closing characters are never read, so only the kind, the mode and the pairs are flagged.
            framed = (place >= 1 && place <= 12) || header;
            if (framed && certainty < uncertain && fit.secondReading.size() == chosen.size()) {
                for (std::size_t i = 0; i < chosen.size(); ++i)
                    if (chosen[i] != fit.secondReading[i]) chosen[i] = '?';
                // An uncertain kind or mode spoils the whole frame: the line then holds no frame at all.
                if (header) chosen[0] = '?';
            }
            // The templates are laid as the beacon's keyer sends; keyed otherwise, a word may fit another reading
            // better than the one sent. A character that differs from the letter read in its place is in doubt
            // where the letter reader is sure of it, or fairly sure and heard another number of marks.
            if (framed && chosen.size() == word.size())
                for (std::size_t i = 0; i < chosen.size(); ++i)
                    disputed[i] =
                        chosen[i] != '?' && chosen[i] != plain[i] &&
                        (letterConfidence[i] >= sureLetter || (letterConfidence[i] >= fairlySureLetter &&
                                                               codeOf(plain[i]).size() != codeOf(chosen[i]).size()));
        }
    }
    // A frame begins a line of its own unless the beacon marker alone stands before it, so that a marker that
    // came out wrong cannot spoil the frame.
    static const std::vector<std::string> marker(beacon::markerWords.begin(), beacon::markerWords.end());
    if (header && lineHasText_ && line_ != marker) {
        span_.push_back({{'\n', word.front().time, 1}, word.front().startHop});
        line_.clear();
    }
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        const Letter& letter = word[std::min(i, word.size() - 1)];
        span_.push_back({{chosen[i], letter.time, confidence[std::min(i, confidence.size() - 1)]},
                         letter.endHop,
                         i < disputed.size() && disputed[i],
                         letter.startHop,
                         framed,
                         chosen.size() == word.size() ? -1 : word.front().startHop,
                         chosen.size() == word.size() ? -1 : word.back().endHop});
    }
    span_.push_back({{' ', word.back().time, 1}, word.back().endHop});
    lineHasText_ = true;
    line_.push_back(chosen);
    if (framePlace() == 14) endWord(true);  // a frame is complete: it ends its line
}

void CwDecoder::finish()
{
    if (!levelsKnown_ && !startPowers_.empty()) initialiseLevels();
    if (levelsKnown_) {
        // The last run, and the silence after it.
        const Run last{key_, static_cast<double>(hops_ - stateSince_), static_cast<double>(stateSince_)};
        if (last.hops > 0) onRun(last);
        if (!speedKnown_ && !startRuns_.empty()) {
            learnTiming(startRuns_);
            speedKnown_ = true;
            std::vector<Run> runs;
            runs.swap(startRuns_);
            for (const Run& r : runs) onRun(r);
        }
    }
    endWord(true);
    flushSpan(static_cast<double>(hops_));
}

std::vector<DecodedSymbol> CwDecoder::takeSymbols()
{
    std::vector<DecodedSymbol> symbols;
    symbols.swap(out_);
    return symbols;
}

}  // namespace qualt1::morse
