#include "leveller.h"

#include "real_fft.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qualt1::morse {
namespace {

constexpr double frameSeconds = 0.008;  // short enough for a click, long enough for bins of about 125 Hz
constexpr double referenceSeconds = 2;  // the floor is compared with where it has been this long
constexpr double quietest = 1e-5;       // a floor this far below the strongest bin is the signal's own
constexpr double floorQuantile = 0.25;  // the bins farthest from every signal and its keying clicks
constexpr double mostChange = 0.5;      // nepers of power a frame may move the reference by, at most
constexpr double mostGain = 30;
constexpr double smoothingSeconds = 0.01;  // the floor measured over about this long
constexpr double deadZone = 0.35;          // nepers of power (1.5 dB) the floor may drop without a change

}  // namespace

Leveller::Leveller(int sampleRate, double lowHz, double highHz)
{
    frame_ = 16;
    while (static_cast<double>(frame_) < frameSeconds * sampleRate) frame_ *= 2;
    hop_ = frame_ / 2;
    const double binHz = static_cast<double>(sampleRate) / static_cast<double>(frame_);
    lowBin_ = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(lowHz / binHz)));
    highBin_ = std::clamp<std::size_t>(static_cast<std::size_t>(highHz / binHz), lowBin_, frame_ / 2 - 1);
    window_.resize(frame_);
    for (std::size_t i = 0; i < frame_; ++i)
        window_[i] = static_cast<float>(
            0.5 - 0.5 * std::cos(2 * std::numbers::pi * (static_cast<double>(i) + 0.5) / static_cast<double>(frame_)));
    fft_ = std::make_unique<RealFft>(frame_);
    follow_ = static_cast<double>(hop_) / (referenceSeconds * sampleRate);
    smoothing_ = std::min(1.0, static_cast<double>(hop_) / (smoothingSeconds * sampleRate));
}

Leveller::~Leveller() = default;

void Leveller::process(const float* samples, std::size_t count, std::vector<float>& out)
{
    pending_.insert(pending_.end(), samples, samples + count);
    while (analysed_ + frame_ <= pendingStart_ + pending_.size()) {
        analyse();
        analysed_ += hop_;
        giveOut(static_cast<std::size_t>(centre_), out);
    }
}

void Leveller::finish(std::vector<float>& out)
{
    // The last frame's gain holds to the end.
    lastCentre_ = centre_;
    lastGain_ = gain_;
    giveOut(pendingStart_ + pending_.size(), out);
}

void Leveller::analyse()
{
    const std::size_t first = analysed_ - pendingStart_;
    for (std::size_t i = 0; i < frame_; ++i) fft_->in[i] = pending_[first + i] * window_[i];
    fft_->execute();
    powers_.clear();
    double strongest = 0;
    for (std::size_t k = lowBin_; k <= highBin_; ++k) {
        const double re = fft_->out[k][0], im = fft_->out[k][1];
        powers_.push_back(re * re + im * im);
        strongest = std::max(strongest, powers_.back());
    }
    const auto quantile =
        powers_.begin() + static_cast<std::ptrdiff_t>(floorQuantile * static_cast<double>(powers_.size() - 1));
    std::nth_element(powers_.begin(), quantile, powers_.end());
    strongest_ = started_ ? strongest_ + follow_ * (strongest - strongest_) : strongest;
    // The quantile of a few dozen bins wanders from frame to frame; over a few frames it holds still.
    quantile_ = started_ ? quantile_ + smoothing_ * (*quantile - quantile_) : *quantile;
    const double floor = std::max({quantile_, quietest * strongest_, 1e-30});
    if (!started_) {
        logReference_ = std::log(floor);
        started_ = true;
    }
    // Where the floor is the signal's own (no noise, or too little to measure), there is nothing to follow.
    const bool noFloor = quantile_ <= quietest * strongest_;
    const double change = noFloor ? 0 : std::log(floor) - logReference_;
    // Only a floor that has dropped is brought back: one that rises is noise (a crash) over the signal, which
    // stays as loud as it was, and turning it down would make its marks look like gaps.
    // Small dips are the floor's own wandering: a dip counts for nothing up to the dead zone and in full from
    // twice that, so that the gain does not jump as the floor wanders about the edge.
    const double drop = std::max(0.0, -change);
    const double gain = std::min(std::exp(drop * std::clamp(drop / deadZone - 1, 0.0, 1.0) / 2), mostGain);
    if (noFloor)
        logReference_ = std::log(floor);
    else
        logReference_ += follow_ * std::clamp(change, -mostChange, mostChange);

    lastCentre_ = centre_;
    lastGain_ = gain_;
    centre_ = static_cast<double>(analysed_) + static_cast<double>(frame_) / 2;
    gain_ = gain;
    if (analysed_ == 0) lastGain_ = gain;  // the audio before the first frame's centre takes its gain
}

void Leveller::giveOut(std::size_t upTo, std::vector<float>& out)
{
    while (pendingStart_ < upTo && !pending_.empty()) {
        const auto at = static_cast<double>(pendingStart_);
        double gain = gain_;
        if (centre_ > lastCentre_ && at < centre_)
            gain = lastGain_ + (gain_ - lastGain_) * std::max(0.0, (at - lastCentre_) / (centre_ - lastCentre_));
        out.push_back(static_cast<float>(pending_.front() * gain));
        pending_.pop_front();
        ++pendingStart_;
    }
}

}  // namespace qualt1::morse
