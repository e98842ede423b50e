#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace qualt1::morse {

struct RealFft;

// How closely two series of power go up and down together over their first n values (Pearson's correlation).
double correlation(const std::vector<float>& a, const std::vector<float>& b, std::size_t n);

// A keyed signal the tone finder sees in the passband.
struct KeyedSignal {
    double toneHz = 0;
    double level = 0;  // its key-down power in a bin, relative to the noise in one
    double driftHzPerSecond = 0;
    std::vector<float> recent;  // its power over the last seconds, along its path, newest first
};

// Finds every keyed (on-off) signal in the passband, as a CW skimmer does: a spectrogram of short frames, and
// for each bin the spread of its power over the last seconds. A keyed signal's bin goes up and down with the
// key, so its high percentile stands far above its low one; a steady carrier's does not, nor does the noise of
// a receiver's filter, however much the filter's hump raises it. Static crashes raise every bin alike, so a
// signal must also stand out from the band. Of two peaks close together, the weaker goes unless it stands
// clearly above what the stronger one's skirt puts there.
class ToneFinder {
public:
    ToneFinder(int sampleRate, double lowHz = 200, double highHz = 3000);
    ~ToneFinder();
    ToneFinder(const ToneFinder&) = delete;
    ToneFinder& operator=(const ToneFinder&) = delete;

    void process(const float* samples, std::size_t count);

    // The keyed signals of the last seconds, strongest first. Looked at afresh a few times a second.
    const std::vector<KeyedSignal>& keyedSignals() const { return signals_; }

    // The steady carriers (birdies) of the last seconds, which are no signal but may be near one.
    const std::vector<double>& carriers() const { return carriers_; }

    // Forgets what the bins around a tone held: a notch now takes out what was there.
    void forget(double toneHz);

    // The power over the last seconds along a path that ends on a tone now and drifts as given, in the same
    // frames as a signal's recent power; empty where the path leaves the band.
    std::vector<float> recentAt(double toneHz, double driftHzPerSecond) const;

    // How many samples have gone in.
    std::size_t samples() const { return received_; }

    // The spectrogram's resolution, and how far apart in time its frames are.
    double binHz() const;
    double frameSeconds() const;

private:
    void onFrame();
    void look();
    void findCarriers(const std::vector<float>& low, const std::vector<float>& high);

    std::unique_ptr<RealFft> fft_;
    int sampleRate_;
    std::size_t size_;  // samples in a frame
    std::size_t hop_;   // samples between frames
    std::size_t lowBin_, highBin_;
    std::vector<float> window_;
    std::vector<float> input_;  // the last frame's worth of samples
    std::size_t received_ = 0;
    std::vector<float> previous_;              // the last frame's power, for a two-frame average
    std::vector<std::vector<float>> history_;  // per bin, a ring of the averaged power of the last seconds
    std::size_t historyLength_;
    std::size_t historyAt_ = 0;
    std::size_t frames_ = 0;
    std::size_t lookEvery_;
    std::vector<KeyedSignal> signals_;
    std::vector<double> carriers_;
    std::vector<std::size_t> blindUntil_;  // per bin, the frame from which it may show a signal again
    // The drifting signals the last look along drifting paths kept, for the looks in between.
    struct Drifting {
        double bin;    // where it was then, between bins
        double drift;  // Hz a second
        double shift;  // bins a frame
        std::size_t frame;
    };
    std::vector<Drifting> drifting_;
};

}  // namespace qualt1::morse
