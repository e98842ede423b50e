#include "tone_finder.h"

#include "real_fft.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qualt1::morse {
namespace {

constexpr double shortestFrame = 0.04;  // at least: a dash at 40 WPM, so key-up frames reach the noise
constexpr double historySeconds = 4;    // the stretch each bin's spread is measured over
constexpr double lookSeconds = 0.5;     // how often the signals are looked at afresh
// The low percentile, at which the key is up: a steady signal's over the last 4 s is that of its longest gaps
// (heavy keying fills the short ones); a drifting path is shorter and less sure, so it takes more of it. A
// keyed bin's 90th percentile stands this far over it; noise gives about 5 and 3.
constexpr double steadyLowShare = 0.1, steadyKeyedSpread = 8;
constexpr double driftLowShare = 0.25, driftKeyedSpread = 5;
constexpr float crossing = 0.8f;   // a drifting path crosses a steady signal at least this strong
constexpr double bandSpread = 3;   // a keyed bin's spread over the band's median spread
constexpr double mostSpread = 20;  // but no more than this (without noise, every bin spreads widely)
constexpr double standOut = 3;     // a keyed bin's 90th percentile over the median one of the bins around
constexpr double aroundFromHz = 45, aroundToHz = 160;  // the bins around: this far away either side
constexpr double skirtMargin = 10;    // a peak stands this far above what a stronger one's skirt puts there
constexpr double skirtFloor = 3e-4;   // key clicks of a hard-keyed transmitter: 35 dB down at any distance
constexpr double skirtReachHz = 250;  // beyond this a stronger signal puts nothing
constexpr std::size_t peakReach = 2;  // a peak is the strongest bin this many bins either side
constexpr double driftSeconds = 2;    // a drifting signal is followed along its path over this stretch
constexpr double drifts[] = {0, 25, -25, 50, -50, 75, -75, 100, -100, 125, -125};  // Hz/s, over driftSeconds
constexpr double driftClearer = 1.2;   // a drifting path's spread and standing out, over a steady one's
constexpr float driftRanking = 0.8f;   // a steady tone is taken before a drifting one of about its power
constexpr double dynamicRange = 3e-5;  // 45 dB: the weakest signal taken beside the strongest (key clicks are weaker)
constexpr double carrierSpread = 3;    // and it hardly varies (a keyed signal beside it adds a little)
constexpr double carrierAbove = 10;    // a steady carrier's lowest power over that of the bins around it
constexpr double sameKeying = 0.6;     // a weaker peak keyed in step with a stronger one is part of it

}  // namespace

double correlation(const std::vector<float>& a, const std::vector<float>& b, std::size_t n)
{
    double sa = 0, sb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sa += a[i];
        sb += b[i];
    }
    const double ma = sa / static_cast<double>(n), mb = sb / static_cast<double>(n);
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = a[i] - ma, y = b[i] - mb;
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

namespace {

float percentileOf(std::vector<float>& values, double share)
{
    const auto k = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    return values[k];
}

// Whether the power along a path is keyed in each half of it: its high percentile stands above its low one.
bool keyedThroughout(const std::vector<float>& series, double keyed)
{
    const std::size_t half = series.size() / 2;
    if (half < 4) return false;
    for (const std::size_t from : {std::size_t{0}, half}) {
        std::vector<float> part(series.begin() + static_cast<std::ptrdiff_t>(from),
                                series.begin() + static_cast<std::ptrdiff_t>(from + half));
        const float high = percentileOf(part, 0.9), low = percentileOf(part, driftLowShare);
        if (!(high > keyed * low)) return false;
    }
    return true;
}

}  // namespace

ToneFinder::ToneFinder(int sampleRate, double lowHz, double highHz) : sampleRate_(sampleRate)
{
    size_ = 64;
    while (static_cast<double>(size_) < shortestFrame * sampleRate) size_ <<= 1;
    hop_ = size_ / 4;
    fft_ = std::make_unique<RealFft>(size_);
    const double bin = binHz();
    lowBin_ = static_cast<std::size_t>(std::max(2.0, std::ceil(lowHz / bin)));
    highBin_ = std::min(size_ / 2 - 3, static_cast<std::size_t>(std::floor(highHz / bin)));
    if (highBin_ < lowBin_ + 2 * peakReach) highBin_ = lowBin_ + 2 * peakReach;  // a very low rate: a narrow band
    window_.resize(size_);
    for (std::size_t i = 0; i < size_; ++i)
        window_[i] = static_cast<float>(
            0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(size_)));
    input_.assign(size_, 0.0f);
    previous_.assign(size_ / 2 + 1, 0.0f);
    historyLength_ = static_cast<std::size_t>(historySeconds * sampleRate / static_cast<double>(hop_));
    history_.assign(highBin_ - lowBin_ + 1, std::vector<float>(historyLength_, 0.0f));
    blindUntil_.assign(history_.size(), 0);
    lookEvery_ =
        std::max<std::size_t>(1, static_cast<std::size_t>(lookSeconds * sampleRate / static_cast<double>(hop_)));
}

ToneFinder::~ToneFinder() = default;

double ToneFinder::binHz() const
{
    return static_cast<double>(sampleRate_) / static_cast<double>(size_);
}

double ToneFinder::frameSeconds() const
{
    return static_cast<double>(hop_) / sampleRate_;
}

void ToneFinder::process(const float* samples, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        // input_ holds the frame being filled as a ring: the newest hop's samples go where the oldest were.
        input_[(received_ + i) % size_] = samples[i];
        if ((received_ + i + 1) % hop_ == 0 && received_ + i + 1 >= size_) {
            const std::size_t start = (received_ + i + 1) % size_;
            for (std::size_t k = 0; k < size_; ++k) fft_->in[k] = input_[(start + k) % size_] * window_[k];
            onFrame();
        }
    }
    received_ += count;
}

void ToneFinder::onFrame()
{
    fft_->execute();
    for (std::size_t b = lowBin_ - 1; b <= highBin_ + 1; ++b) {
        const float power = fft_->out[b][0] * fft_->out[b][0] + fft_->out[b][1] * fft_->out[b][1];
        if (b >= lowBin_ && b <= highBin_) history_[b - lowBin_][historyAt_] = 0.5f * (power + previous_[b]);
        previous_[b] = power;
    }
    historyAt_ = (historyAt_ + 1) % historyLength_;
    ++frames_;
    if (frames_ % lookEvery_ == 0) look();
}

std::vector<float> ToneFinder::recentAt(double toneHz, double driftHzPerSecond) const
{
    std::vector<float> out;
    const double bin = binHz();
    const double frameSeconds = static_cast<double>(hop_) / sampleRate_;
    const std::size_t frames =
        std::min({frames_, historyLength_, static_cast<std::size_t>(driftSeconds / frameSeconds)});
    const double end = toneHz / bin - static_cast<double>(lowBin_);
    const double shift = driftHzPerSecond * frameSeconds / bin;
    for (std::size_t age = 0; age < frames; age += 2) {
        const auto k = std::lround(end - shift * static_cast<double>(age));
        if (k < 0 || k >= static_cast<long>(history_.size())) return {};
        out.push_back(history_[static_cast<std::size_t>(k)][(historyAt_ + historyLength_ - 1 - age) % historyLength_]);
    }
    return out;
}

void ToneFinder::forget(double toneHz)
{
    // What the bins around it held before is no longer what they hear: they show no signal until their
    // history has been heard afresh.
    const double at = toneHz / binHz() - static_cast<double>(lowBin_);
    for (long k = std::lround(at) - 2; k <= std::lround(at) + 2; ++k)
        if (k >= 0 && k < static_cast<long>(history_.size()))
            blindUntil_[static_cast<std::size_t>(k)] = frames_ + historyLength_;
}

void ToneFinder::findCarriers(const std::vector<float>& low, const std::vector<float>& high)
{
    // A steady carrier stands far above the noise on either side of it even at its lowest (a keyed signal
    // beside it adds to its highest, so only the lowest tells); the noise of a filter's hump stands above
    // the noise outside it on one side only.
    const double bin = binHz();
    const auto from = static_cast<std::size_t>(std::ceil(aroundFromHz / bin));
    const auto to = std::max(from + 2, static_cast<std::size_t>(aroundToHz / bin));
    std::vector<float> values;
    for (std::size_t b = 1; b + 1 < low.size(); ++b) {
        if (low[b] < low[b - 1] || low[b] < low[b + 1]) continue;
        float around = 0;
        for (const int side : {-1, 1}) {
            values.clear();
            for (std::size_t k = from; k <= to; ++k)
                if (side < 0 ? b >= k : b + k < low.size()) values.push_back(low[side < 0 ? b - k : b + k]);
            if (!values.empty()) around = std::max(around, percentileOf(values, 0.5));
        }
        if (!(low[b] > carrierAbove * around) || !(high[b] < carrierSpread * low[b])) continue;
        double offset = 0;
        if (low[b - 1] > 0 && low[b + 1] > 0) {
            const double a = std::log(low[b - 1]), c = std::log(low[b + 1]), m = std::log(low[b]);
            const double curve = a - 2 * m + c;
            if (curve < 0) offset = std::clamp(0.5 * (a - c) / curve, -0.5, 0.5);
        }
        carriers_.push_back((static_cast<double>(lowBin_ + b) + offset) * bin);
    }
}

void ToneFinder::look()
{
    const std::size_t filled = std::min(frames_, historyLength_);
    signals_.clear();
    carriers_.clear();
    if (filled < historyLength_ / 4) return;  // a second of audio at least
    const std::size_t bins = history_.size();
    const double bin = binHz();
    const double frameSeconds = static_cast<double>(hop_) / sampleRate_;
    const auto driftFrames = std::min(filled, static_cast<std::size_t>(driftSeconds / frameSeconds));

    // The power along a path through the spectrogram that ends at bin b with the newest frame and drifts by
    // shift bins a frame, over the last frames, every other frame (neighbours are averaged over two frames, so
    // they would add little). Empty when the path leaves the band.
    std::vector<float> values;
    const auto path = [&](std::size_t b, double shift, std::size_t frames, std::vector<float>& out) {
        out.clear();
        for (std::size_t age = 0; age < frames; age += 2) {
            const double at = static_cast<double>(b) - shift * static_cast<double>(age);
            const auto k = static_cast<std::ptrdiff_t>(std::lround(at));
            if (k < 0 || k >= static_cast<std::ptrdiff_t>(bins)) {
                out.clear();
                return;
            }
            out.push_back(
                history_[static_cast<std::size_t>(k)][(historyAt_ + historyLength_ - 1 - age) % historyLength_]);
        }
    };

    struct Peak {
        std::size_t bin;
        double drift;  // Hz a second
        double shift;  // bins a frame
        float power;
        float ranked;               // the power, a steady tone preferred
        std::vector<float> recent;  // the power along its path over the last seconds
        double offset;              // the tone's place between bins
    };
    std::vector<Peak> peaks;
    std::vector<float> high(bins), low(bins), spread(bins), sorted, steadyHigh;
    float bandLow = 0;
    // Each steady bin is looked at over the whole history and, so that a signal that has just begun is seen
    // as soon as along a drifting path, over the last stretch as well.
    // The drifting paths cost ten times what the steady ones do: they are looked along every other time.
    const bool alongDrifts = (frames_ / lookEvery_) % 2 == 0;
    for (std::size_t look = 0; look <= (alongDrifts ? std::size(drifts) : 0); ++look) {
        const double drift = look == 0 ? 0 : drifts[look - 1];
        const double shift = drift * frameSeconds / bin;
        const std::size_t frames = look == 0 ? filled : driftFrames;
        const double lowShare = drift == 0 ? steadyLowShare : driftLowShare;
        const double keyedSpread = drift == 0 ? steadyKeyedSpread : driftKeyedSpread;
        for (std::size_t b = 0; b < bins; ++b) {
            path(b, shift, frames, values);
            if (values.size() < 8) {
                high[b] = low[b] = 0;
                continue;
            }
            const auto at90 =
                values.begin() + static_cast<std::ptrdiff_t>(0.9 * static_cast<double>(values.size() - 1));
            std::nth_element(values.begin(), at90, values.end());
            high[b] = *at90;
            // The low percentile is among the values below the 90th, which nth_element has put before them.
            const auto atLow =
                values.begin() + static_cast<std::ptrdiff_t>(lowShare * static_cast<double>(values.size() - 1));
            std::nth_element(values.begin(), atLow, at90);
            low[b] = *atLow;
        }
        if (look == 0) {
            steadyHigh = high;
            sorted = low;
            bandLow = percentileOf(sorted, 0.5);
            findCarriers(low, high);
        }
        const auto aroundFrom = static_cast<std::size_t>(std::ceil(aroundFromHz / bin));
        const auto aroundTo = std::max(aroundFrom + 2, static_cast<std::size_t>(aroundToHz / bin));
        // A signal is narrow: it stands out from the bins on either side of it, which the noise of a filter's
        // hump or edge, bursts of noise and static crashes do not.
        const auto around = [&](std::size_t b) {
            float most = 0;
            for (const int side : {-1, 1}) {
                values.clear();
                for (std::size_t k = aroundFrom; k <= aroundTo; ++k)
                    if (side < 0 ? b >= k : b + k < bins) values.push_back(high[side < 0 ? b - k : b + k]);
                if (!values.empty()) most = std::max(most, percentileOf(values, 0.5));
            }
            return most;
        };
        // A receiver's AGC pumps the noise with a strong signal's keying, which spreads every bin's power: a
        // keyed bin's spread stands well above the band's.
        // Digital silence has no spread: the power counts from 90 dB below the strongest bin's.
        const float floor = 1e-9f * *std::max_element(high.begin(), high.end());
        for (std::size_t b = 0; b < bins; ++b) {
            low[b] = std::max(low[b], floor);
            spread[b] = low[b] > 0 ? high[b] / low[b] : 1;
        }
        sorted = spread;
        const double keyed = std::clamp(bandSpread * percentileOf(sorted, 0.5), keyedSpread, mostSpread);
        for (std::size_t b = 0; b < bins; ++b) {
            // The many drifting paths give noise more chances to look keyed: they must be clearer.
            const double clearer = drift == 0 ? 1 : driftClearer;
            if (!(high[b] > 0) || !(high[b] > clearer * keyed * low[b]) ||
                !(high[b] > clearer * standOut * around(b)) || frames_ < blindUntil_[b])
                continue;
            bool peak = true;
            for (std::size_t k = b >= peakReach ? b - peakReach : 0; k <= std::min(bins - 1, b + peakReach) && peak;
                 ++k)
                peak = k == b || high[k] < high[b] || (high[k] == high[b] && k > b);
            if (!peak) continue;
            // The tone between bins, from the peak's shape (a Gaussian through three bins of log power).
            double offset = 0;
            if (b > 0 && b + 1 < bins && high[b - 1] > 0 && high[b + 1] > 0) {
                const double a = std::log(high[b - 1]), c = std::log(high[b + 1]), m = std::log(high[b]);
                const double curve = a - 2 * m + c;
                if (curve < 0) offset = std::clamp(0.5 * (a - c) / curve, -0.5, 0.5);
            }
            Peak p{b, drift, shift, high[b], drift == 0 ? high[b] : driftRanking * high[b], {}, offset};
            path(b, shift, driftFrames, p.recent);
            // A drifting signal is keyed all along its path; a path that only crosses a signal is not. And a
            // drifting signal stays in no one bin for long, so it shows stronger along its path than in any
            // bin it passes; a path that crosses a steady signal does not.
            if (drift != 0) {
                if (!keyedThroughout(p.recent, keyed)) continue;
                bool crosses = false;
                for (std::size_t age = 0; age < driftFrames && !crosses; age += 2) {
                    const auto at = std::lround(static_cast<double>(b) - shift * static_cast<double>(age));
                    for (long k = at - 1; k <= at + 1; ++k)
                        if (k >= 0 && k < static_cast<long>(bins) &&
                            steadyHigh[static_cast<std::size_t>(k)] > crossing * high[b])
                            crosses = true;
                }
                if (crosses) continue;
            }
            peaks.push_back(std::move(p));
        }
    }
    // Between looks along drifting paths, the drifting signals the last one kept are where their drift has taken
    // them since, so that a steady path they passed is taken for no signal of its own, as then.
    if (!alongDrifts)
        for (const Drifting& d : drifting_) {
            const double at = d.bin + d.shift * static_cast<double>(frames_ - d.frame);
            const auto b = static_cast<std::ptrdiff_t>(std::lround(at));
            if (b < 0 || b >= static_cast<std::ptrdiff_t>(bins)) continue;
            Peak p{static_cast<std::size_t>(b),
                   d.drift,
                   d.shift,
                   0,
                   0,
                   {},
                   std::clamp(at - static_cast<double>(b), -0.5, 0.5)};
            path(p.bin, p.shift, driftFrames, values);
            if (values.size() < 8) continue;
            path(p.bin, p.shift, driftFrames, p.recent);
            p.power = percentileOf(values, 0.9);
            p.ranked = driftRanking * p.power;
            peaks.push_back(std::move(p));
        }
    if (alongDrifts) drifting_.clear();
    if (peaks.empty()) return;
    std::sort(peaks.begin(), peaks.end(), [](const Peak& a, const Peak& b) { return a.ranked > b.ranked; });
    // The strongest power in any bin, a signal or not.
    const float strongest = *std::max_element(steadyHigh.begin(), steadyHigh.end());
    std::vector<const Peak*> kept;
    for (const Peak& p : peaks) {
        // Far below the strongest signal is only what it splatters (key clicks) and the noise of the arithmetic.
        if (p.power < dynamicRange * strongest) continue;
        bool stands = true;
        for (const Peak* stronger : kept) {
            const double k = std::abs(static_cast<double>(p.bin) - static_cast<double>(stronger->bin));
            if (k < 2) stands = false;  // the same signal, seen along another path
            // A path that comes near another signal's path where both were looked at may have seen it: a
            // steady path a drifting signal passed, or a drifting path that crossed a steady signal.
            if (p.drift != stronger->drift) {
                const double span = static_cast<double>(p.drift == 0 || stronger->drift == 0 ? filled : driftFrames);
                const double now = static_cast<double>(p.bin) - static_cast<double>(stronger->bin);
                const double then = now - (p.shift - stronger->shift) * span;
                if ((now > 0) != (then > 0) || std::abs(now) < 2 || std::abs(then) < 2) stands = false;
            }
            // Sidebands and harmonics are keyed with the signal that makes them, and its key clicks come and go
            // with its keying's edges; another sender is keyed on its own.
            if (p.recent.size() == stronger->recent.size() && p.recent.size() > 2) {
                if (correlation(p.recent, stronger->recent, p.recent.size()) > sameKeying) stands = false;
                std::vector<float> edges(stronger->recent.size() - 1);
                for (std::size_t i = 0; i + 1 < stronger->recent.size(); ++i)
                    edges[i] = std::abs(stronger->recent[i] - stronger->recent[i + 1]);
                if (correlation(p.recent, edges, edges.size()) > sameKeying) stands = false;
            }
            if (k * bin > skirtReachHz) continue;
            // A Hann window's skirt falls as 1 / (pi k (k^2 - 1)) in amplitude.
            const double skirt =
                k < 2 ? 1.0 : std::max(skirtFloor, std::pow(1 / (std::numbers::pi * k * (k * k - 1)), 2));
            if (p.power < skirtMargin * skirt * stronger->power) stands = false;
        }
        if (!stands) continue;
        kept.push_back(&p);
        if (alongDrifts && p.drift != 0)
            drifting_.push_back({static_cast<double>(p.bin) + p.offset, p.drift, p.shift, frames_});
        const double tone = (static_cast<double>(lowBin_ + p.bin) + p.offset) * bin;
        signals_.push_back({tone, bandLow > 0 ? p.power / bandLow : 1e9, p.drift, p.recent});
    }
}

}  // namespace qualt1::morse
