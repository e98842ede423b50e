#pragma once

#include <complex>
#include <cstddef>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "decoded_symbol.h"

namespace qualt1::morse {

// The first stage of the CW decoder: mixes the audio down to the tone it is given, hop by hop, follows the tone as
// it drifts, sums the hops coherently over about half a dot (the envelope; no more than 24 ms once the tone is seen
// to wander from mark to mark) and measures the levels of noise and signal. It keeps the last couple of minutes of
// hops and of the envelope's power for reading words and transmissions as a whole.
class ToneTracker {
public:
    explicit ToneTracker(const DecoderOptions& options);

    int hopSamples() const { return hop_; }
    double hopSeconds() const { return hopSeconds_; }
    std::size_t hops() const { return hops_; }  // hops since the start of the recording
    double toneHz() const { return toneHz_; }
    double driftHzPerSecond() const { return driftPerHop_ / hopSeconds_; }
    double lastKeyed() const { return lastKeyedHop_ < 0 ? -1 : lastKeyedHop_ * hopSeconds_; }

    // The first sample given is this one of the recording.
    void startAt(std::size_t sample);
    // Follows the tone from here on at a tone and drift seen elsewhere.
    void retune(double hz, double driftHzPerSecond);

    // Mixes the samples down, handing each hop as it is complete to onHop.
    template <typename OnHop>
    void mix(const float* samples, std::size_t count, OnHop&& onHop)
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

    // Takes a hop mixed down into the envelope and follows the tone with it while the key is down; the envelope's
    // power after it.
    double onHop(std::complex<double> z, bool keyDown);
    // The moving sum covers half a dot of this many hops.
    void fitWindow(double dotHops);
    std::size_t windowLength() const { return windowLength_; }

    bool levelsKnown() const { return levelsKnown_; }
    // Keeps a power until the levels are known; whether enough are kept to measure them.
    bool keepUntilLevelsKnown(double power);
    // Measures the levels from the powers kept. Once they are known, the powers kept, to be sliced in turn;
    // none while there is no keying yet.
    std::vector<double> initialiseLevels();
    // The levels follow the fading: the signal's on the hops above the decision level, the noise's on those
    // below it while the key is up.
    void followLevels(double power, bool above, bool keyDown);
    double signal() const { return signal_; }
    // The signal-to-noise ratio of the signal followed, as the levels stand: the tone's power while the key is
    // down over the noise's power in 2500 Hz, in dB. None before the levels are known, or when the noise is too
    // low to measure (a clean recording).
    std::optional<double> snrDb() const;
    double decisionLevel() const;
    // A mark fainter than the decision level (in a fade) just made it sink: how many hops before the last one the
    // mark began; 0 if none. Taken once.
    std::size_t takeFaintMark();
    // The signal's level and the decision level as the last marks set them, before the signal's level sinks in
    // a gap: what the marks of a word just heard were read against.
    double marksLevel() const { return lastMarks_; }
    double marksDecisionLevel() const;

    // The envelope's power and the hops themselves, as far back as they are kept.
    std::size_t historyStart() const { return historyStart_; }
    std::size_t historyEnd() const { return historyStart_ + history_.size(); }
    double power(std::size_t hop) const { return history_[hop - historyStart_]; }
    std::vector<std::complex<double>> hopsBetween(std::size_t begin, std::size_t end) const;

private:
    // Measures whether the tone wanders from mark to mark, as a hop of key-down gives its power and the loop's
    // error (Hz), and narrows the envelope once it plainly does.
    void noticeWander(double power, double error);

    double decisionLevelFor(double signal) const;

    DecoderOptions options_;
    double toneHz_ = 0;

    // Mixer and hops.
    int hop_ = 16;  // samples per hop
    double hopSeconds_ = 0.002;
    double driftPerHop_ = 0;     // the tone's drift, in Hz a hop
    double heldDrift_ = 0;       // the drift that holds, smoothed over the last key-down
    double lastKeyedHop_ = -1;   // the hop the tone was last keyed clearly
    std::size_t clearHops_ = 0;  // hops the tone was keyed clearly
    // Whether the tone wanders: the averages of the loop's error squared over clear key-down and of the
    // key-down power and its square, the hops of clear key-down seen, and the envelope's length once it does.
    double errorSquares_ = 0, powerMean_ = 0, powerSquares_ = 0;
    std::size_t wanderHops_ = 0;
    std::size_t wanderWindow_ = 0;
    double firstClearHop_ = -1;  // the first of them
    std::complex<double> oscillator_{1, 0};
    std::complex<double> rotation_{1, 0};
    std::complex<double> accumulator_{0, 0};
    int inHop_ = 0;
    std::size_t hops_ = 0;      // hops since the start of the recording
    std::size_t firstHop_ = 0;  // the hop of the first replayed sample

    // Envelope: a coherent moving sum over about half a dot.
    std::deque<std::complex<double>> window_;
    std::complex<double> windowSum_{0, 0};
    std::size_t windowLength_ = 15;
    std::vector<double> startPowers_;  // powers kept until the levels are known
    bool levelsKnown_ = false;
    double noise_ = 0, signal_ = 0;
    bool marksSeen_ = false;     // whether a hop has been above the decision level since the levels were measured
    double lastMarks_ = 0;       // the level of the last marks, before it sinks
    std::size_t faintRun_ = 0;   // hops in a row a faint mark has stood below the decision level
    std::size_t faintMark_ = 0;  // a faint mark just found: how many hops ago it began
    // The levels the signal-to-noise ratio is measured on, away from the moving sum's ramps: the noise's in the
    // middle of gaps, the signal's in the middle of marks. The last hops' powers, each with the run of hops above
    // the decision level that it ends (0 when it is below), and the run of hops below it that ends now.
    std::deque<std::pair<double, std::size_t>> recentLevels_;
    std::size_t belowRun_ = 0;
    double snrNoise_ = 0, snrSignal_ = 0;
    bool snrNoiseKnown_ = false, snrSignalKnown_ = false;

    std::deque<double> history_;                   // the power of the last seconds, for the word templates
    std::deque<std::complex<double>> hopHistory_;  // the hops themselves, for the frame search
    std::size_t historyStart_ = 0;                 // the hop of history_.front()
};

}  // namespace qualt1::morse
