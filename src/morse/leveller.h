#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

namespace qualt1::morse {

struct RealFft;

// Takes back what a receiver's AGC does to the audio after a click or a static crash. Either makes the AGC turn
// the gain down for a while, so the signal drops by several decibels and comes back over half a second or so;
// to the decoders that looks like fading faster than any real fading, and dots are lost in it. The noise floor
// drops with the signal, so the leveller measures the floor every few milliseconds (a low quantile of the
// spectrum's bins across the passband, which the signals in it and their keying clicks do not move) and, where
// it has dropped below where it has been over the last seconds, raises the audio by as much. Slow changes (real
// fading, a receiver's volume) pass. A floor that rises is left alone: that is noise over the signal (a crash),
// under which the signal is as loud as before. Audio with no noise to measure comes out as it went in.
//
// The audio comes out delayed by a few milliseconds (one analysis frame), sample for sample the same.
class Leveller {
public:
    Leveller(int sampleRate, double lowHz, double highHz);
    ~Leveller();
    Leveller(const Leveller&) = delete;
    Leveller& operator=(const Leveller&) = delete;

    // Appends to out the levelled audio that is ready.
    void process(const float* samples, std::size_t count, std::vector<float>& out);
    // Appends the rest.
    void finish(std::vector<float>& out);

private:
    void analyse();
    void giveOut(std::size_t upTo, std::vector<float>& out);

    std::size_t frame_;  // analysis frame, samples
    std::size_t hop_;
    std::size_t lowBin_, highBin_;
    std::vector<float> window_;
    std::unique_ptr<RealFft> fft_;
    std::vector<double> powers_;

    std::deque<float> pending_;  // input not yet given out; its first sample is input sample pendingStart_
    std::size_t pendingStart_ = 0;
    std::size_t analysed_ = 0;  // the next frame starts at this input sample
    double logReference_ = 0;   // the floor over the last seconds, as a logarithm
    double follow_ = 0;         // how much of a frame's floor goes into it
    double strongest_ = 0;      // the strongest bin's power, followed the same way
    double quantile_ = 0;       // the floor over the last few frames
    double smoothing_ = 0;      // how much of a frame's floor goes into that
    bool started_ = false;
    // Gains at the centres of the frames analysed, the last two: the audio between is interpolated.
    double lastCentre_ = 0, lastGain_ = 1;
    double centre_ = 0, gain_ = 1;
};

}  // namespace qualt1::morse
