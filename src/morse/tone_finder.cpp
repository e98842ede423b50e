#include "tone_finder.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qualt1::morse {
namespace {

constexpr double frameSeconds = 0.04;  // at least: a dash at 40 WPM, so key-up frames reach the noise
constexpr double historySeconds = 4;   // the stretch each bin's spread is measured over
constexpr double lookSeconds = 0.25;   // how often the signals are looked at afresh
constexpr double keyedSpread = 5;      // a keyed bin's 90th percentile over its 25th; noise gives about 3
constexpr double bandSpread = 3;       // a keyed bin's spread over the band's median spread
constexpr double standOut = 3;         // a keyed bin's 90th percentile over the median one of the bins around
constexpr double aroundFromHz = 45, aroundToHz = 160;  // the bins around: this far away either side
constexpr double skirtMargin = 10;     // a peak stands this far above what a stronger one's skirt puts there
constexpr double skirtFloor = 1e-4;    // keying sidebands and phase noise: 40 dB down at any distance
constexpr double skirtReachHz = 250;   // beyond this a stronger signal puts nothing
constexpr std::size_t peakReach = 2;   // a peak is the strongest bin this many bins either side
constexpr double dynamicRange = 1e-5;  // 50 dB: the weakest signal taken beside the strongest
constexpr double sameKeying = 0.6;     // a weaker peak keyed in step with a stronger one is part of it

// How closely two bins' powers go up and down together (Pearson's correlation over the last seconds).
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

float percentileOf(std::vector<float>& values, double share)
{
    const auto k = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    return values[k];
}

}  // namespace

struct ToneFinder::Fft {
    explicit Fft(std::size_t n)
        : in(static_cast<float*>(fftwf_malloc(sizeof(float) * n))),
          out(static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * (n / 2 + 1)))),
          plan(fftwf_plan_dft_r2c_1d(static_cast<int>(n), in, out, FFTW_ESTIMATE))
    {
    }
    ~Fft()
    {
        fftwf_destroy_plan(plan);
        fftwf_free(out);
        fftwf_free(in);
    }
    Fft(const Fft&) = delete;
    Fft& operator=(const Fft&) = delete;
    float* in;
    fftwf_complex* out;
    fftwf_plan plan;
};

ToneFinder::ToneFinder(int sampleRate, double lowHz, double highHz) : sampleRate_(sampleRate)
{
    size_ = 64;
    while (static_cast<double>(size_) < frameSeconds * sampleRate) size_ <<= 1;
    hop_ = size_ / 4;
    fft_ = std::make_unique<Fft>(size_);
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
    lookEvery_ =
        std::max<std::size_t>(1, static_cast<std::size_t>(lookSeconds * sampleRate / static_cast<double>(hop_)));
}

ToneFinder::~ToneFinder() = default;

double ToneFinder::binHz() const
{
    return static_cast<double>(sampleRate_) / static_cast<double>(size_);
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
    fftwf_execute(fft_->plan);
    for (std::size_t b = lowBin_ - 1; b <= highBin_ + 1; ++b) {
        const float power = fft_->out[b][0] * fft_->out[b][0] + fft_->out[b][1] * fft_->out[b][1];
        if (b >= lowBin_ && b <= highBin_) history_[b - lowBin_][historyAt_] = 0.5f * (power + previous_[b]);
        previous_[b] = power;
    }
    historyAt_ = (historyAt_ + 1) % historyLength_;
    ++frames_;
    if (frames_ % lookEvery_ == 0) look();
}

void ToneFinder::look()
{
    const std::size_t filled = std::min(frames_, historyLength_);
    signals_.clear();
    if (filled < historyLength_ / 4) return;  // a second of audio at least
    const std::size_t bins = history_.size();
    std::vector<float> high(bins), low(bins), values;
    for (std::size_t b = 0; b < bins; ++b) {
        // Every other frame: neighbours are averaged over two frames, so they would add little.
        values.clear();
        for (std::size_t i = 0; i < filled; i += 2) values.push_back(history_[b][i]);
        const auto at90 = values.begin() + static_cast<std::ptrdiff_t>(0.9 * static_cast<double>(values.size() - 1));
        std::nth_element(values.begin(), at90, values.end());
        high[b] = *at90;
        // The 25th percentile is among the values below the 90th, which nth_element has put before it.
        const auto at25 = values.begin() + static_cast<std::ptrdiff_t>(0.25 * static_cast<double>(values.size() - 1));
        std::nth_element(values.begin(), at25, at90);
        low[b] = *at25;
    }
    std::vector<float> sorted = low;
    const float bandLow = percentileOf(sorted, 0.5);
    const double bin = binHz();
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
    // A receiver's AGC pumps the noise with a strong signal's keying, which spreads every bin's power: a keyed
    // bin's spread stands well above the band's.
    std::vector<float> spread(bins);
    for (std::size_t b = 0; b < bins; ++b) spread[b] = low[b] > 0 ? high[b] / low[b] : 1e30f;
    const double keyed = std::max(keyedSpread, bandSpread * percentileOf(spread, 0.5));

    struct Peak {
        std::size_t bin;
        float power;
    };
    std::vector<Peak> peaks;
    for (std::size_t b = 0; b < bins; ++b) {
        if (!(high[b] > keyed * low[b]) || !(high[b] > standOut * around(b))) continue;
        bool peak = true;
        for (std::size_t k = b >= peakReach ? b - peakReach : 0; k <= std::min(bins - 1, b + peakReach) && peak; ++k)
            peak = k == b || high[k] < high[b] || (high[k] == high[b] && k > b);
        if (peak) peaks.push_back({b, high[b]});
    }
    std::sort(peaks.begin(), peaks.end(), [](const Peak& a, const Peak& b) { return a.power > b.power; });
    std::vector<Peak> kept;
    for (const Peak& p : peaks) {
        // Far below the strongest signal is only what it splatters (key clicks) and the noise of the arithmetic.
        if (p.power < dynamicRange * peaks.front().power) break;
        bool stands = true;
        for (const Peak& stronger : kept) {
            const double k = std::abs(static_cast<double>(p.bin) - static_cast<double>(stronger.bin));
            // Key clicks, sidebands and harmonics are keyed with the signal that makes them; another sender is not.
            if (correlation(history_[p.bin], history_[stronger.bin], filled) > sameKeying) stands = false;
            if (k * bin > skirtReachHz) continue;
            // A Hann window's skirt falls as 1 / (pi k (k^2 - 1)) in amplitude.
            const double skirt =
                k < 2 ? 1.0 : std::max(skirtFloor, std::pow(1 / (std::numbers::pi * k * (k * k - 1)), 2));
            if (p.power < skirtMargin * skirt * stronger.power) stands = false;
        }
        if (!stands) continue;
        kept.push_back(p);
        // The tone between bins, from the peak's shape (a Gaussian through three bins of log power).
        double offset = 0;
        if (p.bin > 0 && p.bin + 1 < bins && high[p.bin - 1] > 0 && high[p.bin + 1] > 0) {
            const double a = std::log(high[p.bin - 1]), c = std::log(high[p.bin + 1]), m = std::log(p.power);
            const double curve = a - 2 * m + c;
            if (curve < 0) offset = std::clamp(0.5 * (a - c) / curve, -0.5, 0.5);
        }
        const double tone = (static_cast<double>(lowBin_ + p.bin) + offset) * bin;
        signals_.push_back({tone, bandLow > 0 ? p.power / bandLow : 1e9});
    }
}

}  // namespace qualt1::morse
