#include "tone_tracker.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "percentile.h"

namespace qualt1::morse {
namespace {

constexpr double pi = std::numbers::pi;
constexpr double windowDots = 0.5;      // the moving sum covers half a dot
constexpr double historySeconds = 120;  // the hops kept for reading a transmission as a whole
// The tone follower: its gains for the tone and for the rate of its drift (a second-order loop, damped
// (0.7), settling in about a third of a second of key-down; measured on drifting and steady tones down to -9 dB), the
// fastest drift it takes, how long it keeps on drifting unheard, and the band it follows the tone in.
constexpr double toneGain = 0.01, driftGain = 5e-5;
constexpr double acquireToneGain = 0.03, acquireDriftGain = 4.5e-4, acquireSeconds = 1.5;  // the first key-down
constexpr double maxDrift = 200;                                                           // Hz a second
constexpr double coastSeconds = 4;
constexpr double clearSnrDb = -4;       // a signal this far above the noise (dB in 2500 Hz) is heard clearly
constexpr double heldDriftSeconds = 1;  // the drift that holds is the loop's smoothed over this much key-down
constexpr double lowestFollowed = 150, highestFollowed = 3050;
// A faint mark in a fade is looked for down to deepestFade times the last marks' level, and no lower than
// fadeFloor times the noise's.
constexpr double fadeFloor = 50, deepestFade = 0.25;
// A hop this far below the loudest of the first ones is digital silence (+-1 LSB of 16-bit audio is some 70 dB
// below the quietest noise a receiver gives; noise's envelope falls this low once in 30000 hops).
constexpr double digitalSilence = 1e-5;
constexpr std::size_t silentRunHops = 10;  // a run of silence, longer than any dip of noise
// A tone that wanders: the loop's error over the hops of clear key-down (the envelope's power this many times the
// noise's) is this many hertz rms, over some half a second of them at least, while the key-down power holds
// (its spread over its mean, averaged over as long, is under steadyPower). The envelope is then summed over no
// more than wanderSeconds. Measured on the loop at +10 dB: a steady, drifting or Doppler-shifted tone 0.6-2.7 Hz
// rms, one wandering 8 Hz rms every 0.25 s 4-7 Hz, 4 Hz 2.7-4.7; flutter of 10-30 Hz 2.5-7.5 Hz too, but its
// power spread is 0.8-1.4 where a steady or wandering tone's is 0.3-0.45 (0.7-1 at its worst).
constexpr double clearKeyed = 30, wanderingHz = 4.5, steadyPower = 0.7, wanderSeconds = 0.024;
constexpr double wanderAverage = 0.002;      // the share of each hop in the averages, some a second of key-down
constexpr std::size_t wanderMeasured = 250;  // hops of clear key-down before the wander is judged

}  // namespace

ToneTracker::ToneTracker(const DecoderOptions& options) : options_(options)
{
    hop_ = std::max(1, static_cast<int>(std::lround(options_.sampleRate * 0.002)));
    hopSeconds_ = static_cast<double>(hop_) / options_.sampleRate;
    fitWindow(0.06 / hopSeconds_);  // 20 WPM until the sender's speed is known
    toneHz_ = options_.toneHz;
    rotation_ = std::polar(1.0, -2 * pi * toneHz_ / options_.sampleRate);
    driftPerHop_ = heldDrift_ = options_.driftHzPerSecond * hopSeconds_;
}

void ToneTracker::startAt(std::size_t sample)
{
    hops_ = firstHop_ = sample / static_cast<std::size_t>(hop_);
}

void ToneTracker::fitWindow(double dotHops)
{
    windowLength_ = static_cast<std::size_t>(std::max(2.0, std::round(dotHops * windowDots)));
    if (wanderWindow_ > 0) windowLength_ = std::min(windowLength_, wanderWindow_);
}

void ToneTracker::noticeWander(double power, double error)
{
    // A tone whose frequency steps from mark to mark (a small satellite's beacon wanders 2-9 Hz rms) is summed
    // coherently over half a dot, as a steady one is, only as far as the loop has caught up with its last step:
    // at 15 WPM the envelope's 40 ms lose half the tone's power 11 Hz off, and a mark keyed right after a step in
    // a gap can all but vanish, so that its letters, or the whole transmission, are cut up. Over 24 ms (the half
    // dot of 25 WPM) the same step costs a fifth. Once the tone is plainly seen to wander, the envelope is summed
    // over no longer than that: a little more noise for marks that hold. Flutter moves the loop as much, but its
    // power comes and goes as it does so, and it is read as energy in any case; a narrower envelope costs it.
    if (wanderWindow_ > 0) return;
    powerMean_ += wanderAverage * (power - powerMean_);
    powerSquares_ += wanderAverage * (power * power - powerSquares_);
    if (power <= clearKeyed * noise_) return;
    errorSquares_ += wanderAverage * (error * error - errorSquares_);
    const double spread = std::sqrt(std::max(0.0, powerSquares_ / (powerMean_ * powerMean_) - 1));
    if (++wanderHops_ >= wanderMeasured && errorSquares_ > wanderingHz * wanderingHz && spread < steadyPower) {
        wanderWindow_ = static_cast<std::size_t>(std::max(2.0, std::round(wanderSeconds / hopSeconds_)));
        windowLength_ = std::min(windowLength_, wanderWindow_);
    }
}

void ToneTracker::retune(double hz, double driftHzPerSecond)
{
    toneHz_ = hz;
    driftPerHop_ = heldDrift_ = driftHzPerSecond * hopSeconds_;
    rotation_ = std::polar(1.0, -2 * std::numbers::pi * toneHz_ / options_.sampleRate);
}

double ToneTracker::onHop(std::complex<double> z, bool keyDown)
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
    bool keyedNow = false;
    if (keyDown && levelsKnown_ && power > 4 * noise_) {
        lastKeyedHop_ = static_cast<double>(hops_);
        const double error = std::arg(windowSum_ * std::conj(previous)) / (2 * pi * hopSeconds_);  // in Hz
        // Faster at first, to catch a tone that was already drifting when it was found.
        // Not for longer than that after the first clear keying, however little of it was key-down: through
        // the long gaps of wide spacing a drift learnt so fast would swing wider and wider.
        if (firstClearHop_ < 0) firstClearHop_ = static_cast<double>(hops_);
        const bool acquiring = static_cast<double>(clearHops_++) * hopSeconds_ < acquireSeconds &&
                               (static_cast<double>(hops_) - firstClearHop_) * hopSeconds_ < acquireSeconds;
        toneHz_ += (acquiring ? acquireToneGain : toneGain) * error;
        if (!acquiring) noticeWander(power, error);
        driftPerHop_ = std::clamp(driftPerHop_ + (acquiring ? acquireDriftGain : driftGain) * error,
                                  -maxDrift * hopSeconds_, maxDrift * hopSeconds_);
        keyedNow = true;
    } else if (static_cast<double>(hops_ - firstHop_) > coastSeconds / hopSeconds_ &&
               (lastKeyedHop_ < 0 || static_cast<double>(hops_) - lastKeyedHop_ > coastSeconds / hopSeconds_)) {
        driftPerHop_ *= 0.99;  // long unheard: the drift is no longer known
    }
    // The drift that holds (Doppler) is the loop's drift smoothed over a second of clear key-down; through the gaps
    // the tone moves on by that alone. A tone that steps back and forth by a few hertz (a satellite's beacon
    // wandering from mark to mark) swings the loop's drift one way and the other, and coasting on such a swing
    // through a gap would carry the follower off the signal.
    // Deep in noise the loop's own drift is kept through the gaps, as the swings of a wandering tone are lost in
    // the noise's there.
    if (keyedNow) heldDrift_ += (driftPerHop_ - heldDrift_) * hopSeconds_ / heldDriftSeconds;
    const std::optional<double> snr = keyedNow ? std::nullopt : snrDb();
    const double drift = keyedNow || !snr || *snr < clearSnrDb
                             ? driftPerHop_
                             : std::clamp(driftPerHop_, -std::abs(heldDrift_), std::abs(heldDrift_));
    if (drift != 0 || (keyDown && levelsKnown_)) {
        toneHz_ += drift;
        // Within the passband, widened to a tone the user gave, and short of half the rate.
        const double low =
            std::max(10.0, std::min(lowestFollowed, options_.toneHz > 0 ? options_.toneHz : lowestFollowed) - 50);
        const double high = std::min(options_.sampleRate / 2.0 - 50, std::max(highestFollowed, options_.toneHz) + 50);
        toneHz_ = std::clamp(toneHz_, low, std::max(low, high));
        rotation_ = std::polar(1.0, -2 * pi * toneHz_ / options_.sampleRate);
    }
    return power;
}

bool ToneTracker::keepUntilLevelsKnown(double power)
{
    startPowers_.push_back(power);
    return startPowers_.size() >= static_cast<std::size_t>(1.5 / hopSeconds_);
}

std::vector<double> ToneTracker::initialiseLevels()
{
    // Digital silence (a squelch, a sound card that has just started, a recorder padding with zeros) and then
    // sound: the silence says nothing of the noise to come, and measured with it the noise would seem to be
    // none, so that noise alone passed for keying. It is left out, and the levels measured once there is
    // enough sound. Silence that comes and goes is a clean recording's gaps, and is kept.
    const double loudest = percentile(startPowers_, 0.95);
    std::size_t silentRuns = 0, run = 0, firstRunStart = 0, firstRunEnd = 0;
    for (std::size_t h = 0; h <= startPowers_.size(); ++h) {
        if (h < startPowers_.size() && startPowers_[h] <= digitalSilence * loudest) {
            ++run;
            continue;
        }
        if (run >= silentRunHops) {
            if (silentRuns++ == 0) {
                firstRunStart = h - run;
                firstRunEnd = h;
            }
        }
        run = 0;
    }
    if (silentRuns == 1 && firstRunStart == 0 && firstRunEnd < startPowers_.size()) {
        startPowers_.erase(startPowers_.begin(), startPowers_.begin() + static_cast<std::ptrdiff_t>(firstRunEnd));
        return {};
    }
    // Noise power is exponentially distributed: its 20th percentile is 0.223 times its mean.
    const double signal = percentile(startPowers_, 0.95);
    // A clean recording has no noise at all: 40 dB below the signal stands for it.
    const double noise = std::max(percentile(startPowers_, 0.2) / 0.223, signal * 1e-4);
    if (signal <= 0 || signal < 8 * noise) {
        // No keying yet: keep the last second only and look again later.
        const auto keep = static_cast<std::size_t>(1.0 / hopSeconds_);
        if (startPowers_.size() > keep)
            startPowers_.erase(startPowers_.begin(), startPowers_.end() - static_cast<std::ptrdiff_t>(keep));
        return {};
    }
    noise_ = noise;
    signal_ = lastMarks_ = signal;
    levelsKnown_ = true;
    std::vector<double> powers;
    powers.swap(startPowers_);
    return powers;
}

void ToneTracker::followLevels(double power, bool above, bool keyDown)
{
    // A hop is noise alone when the envelope was below the decision level for half a dot on either side of it (the
    // moving sum's length: its ramps are over by then), and the signal at its full level when the envelope was
    // above it for a quarter of a dot on either side.
    // Counted as runs, so that each hop costs the same whatever the speed.
    const std::size_t half = windowLength_;
    const std::size_t aboveRun = above ? (recentLevels_.empty() ? 0 : recentLevels_.back().second) + 1 : 0;
    belowRun_ = above ? 0 : belowRun_ + 1;
    recentLevels_.emplace_back(power, aboveRun);
    while (recentLevels_.size() > 2 * half + 1) recentLevels_.pop_front();
    if (recentLevels_.size() == 2 * half + 1) {
        const double middle = recentLevels_[half].first;
        if (belowRun_ >= 2 * half + 1) {  // every hop of the last 2 half + 1 below
            snrNoise_ = snrNoiseKnown_ ? snrNoise_ + 0.01 * (middle - snrNoise_) : middle;
            snrNoiseKnown_ = true;
        } else if (recentLevels_[half + half / 2].second >= 2 * (half / 2) + 1) {  // the middle's neighbours above
            snrSignal_ = snrSignalKnown_ ? snrSignal_ + 0.03 * (middle - snrSignal_) : middle;
            snrSignalKnown_ = true;
        }
    }

    if (above) {
        signal_ += 0.03 * (power - signal_);
        lastMarks_ = signal_;
        faintRun_ = 0;
        marksSeen_ = true;
    } else {
        // The signal fades: a mark weaker than the decision level, but clearly there, is found. Where the power
        // has stood for a quarter of a dot (longer than the rising edge of a mark at the full level takes to cross
        // there) above what the decision level would be for a signal 6 dB below the last marks, the level the
        // signal is taken to have sinks to that power, and the mark is taken from where it began (faintMark).
        // Not below where noise would pass for a mark, nor more than 6 dB below the last marks at a time (the side
        // of a signal on a tone close by is 14 dB and more below them), nor before the first mark, whose level the
        // levels were measured on. Gaps that hold no tone leave the decision level alone, so the marks of a signal
        // that holds its level keep their lengths. A word is read against the levels of its own marks
        // (marksLevel), not the sunk ones.
        const double floor = std::max(fadeFloor * noise_, deepestFade * lastMarks_);
        if (marksSeen_ && signal_ > floor && power > 1.2 * decisionLevelFor(floor)) {
            if (++faintRun_ >= std::max<std::size_t>(2, windowLength_ / 2)) {
                signal_ = std::max(floor, power);
                faintMark_ = faintRun_;
                faintRun_ = 0;
            }
        } else {
            faintRun_ = 0;
        }
        if (!keyDown) noise_ = std::max(noise_ + 0.003 * (power - noise_), signal_ * 1e-4);
    }
}

std::size_t ToneTracker::takeFaintMark()
{
    return std::exchange(faintMark_, 0);
}

std::optional<double> ToneTracker::snrDb() const
{
    if (!snrNoiseKnown_ || !snrSignalKnown_ || snrNoise_ <= snrSignal_ * 1e-6 || snrSignal_ <= snrNoise_)
        return std::nullopt;
    // The envelope sums windowLength_ hops, a noise bandwidth of sampleRate / samples summed: the tone's power
    // over the noise's in it, scaled to 2500 Hz. The signal level is the tone's and the noise's together.
    const double samples = static_cast<double>(windowLength_) * hop_;
    return 10 * std::log10((snrSignal_ - snrNoise_) / snrNoise_ * options_.sampleRate / (2500 * samples));
}

double ToneTracker::decisionLevel() const
{
    return decisionLevelFor(signal_);
}

double ToneTracker::marksDecisionLevel() const
{
    return decisionLevelFor(lastMarks_);
}

double ToneTracker::decisionLevelFor(double signal) const
{
    // Half the amplitude keeps the lengths of marks and gaps true after the moving sum; in noise the
    // level rises to the geometric mean of signal and noise.
    return std::max({signal / 4, std::sqrt(signal * noise_), 3.0 * noise_});
}

std::vector<std::complex<double>> ToneTracker::hopsBetween(std::size_t begin, std::size_t end) const
{
    return std::vector<std::complex<double>>(hopHistory_.begin() + static_cast<std::ptrdiff_t>(begin - historyStart_),
                                             hopHistory_.begin() + static_cast<std::ptrdiff_t>(end - historyStart_));
}

}  // namespace qualt1::morse
