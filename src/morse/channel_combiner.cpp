// Maximal-ratio combining of a recording's channels in a short-time spectrum (diversity.h says what it does).
//
// Each channel is cut into frames of n samples (the power of two from 32 ms on: 32 ms at 8 kHz, 43 to 46 ms
// above), each windowed with a square-root Hann window and
// turned into its spectrum; a new frame starts every n / 2 samples. Over the frames about each one (a quarter of a
// second), the power of each channel in each band and the sum of each pair's products (whose angle is the phase of
// one channel against the other) are kept as running sums; what weighs a frame leaves out the frame itself and the
// two that share samples with it, so that the noise in it does not weigh itself (the noise floor below takes it in,
// among many). The noise in each band is followed
// over the frames that do not stand well above it (the gaps between a keyed tone's marks), never below a tenth of
// the frame's middle band (most bands hold noise alone). The combined band is the channels' bands, each turned to
// the phase of one channel (the strongest over the passband, changed only when another has been clearly stronger
// for an eighth of a second, the bands then turned on together so that the sum's phase runs on unbroken) and weighed by
// its signal's amplitude over its noise power (a little more, so that noise alone comes out as noise); the sum is
// scaled so that its noise has about the first channel's power. The combined spectra go back to samples through the
// same window, overlapping by half.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <iterator>
#include <numbers>
#include <vector>

#include "diversity.h"
#include "real_fft.h"

namespace qualt1::morse {

namespace {

constexpr double frameSeconds = 0.032;      // about a frame's length
constexpr double aboutSeconds = 0.125;      // the frames either side of one that its measurements take in
constexpr double quietAbove = 2.5;          // a frame whose power stands this far over the noise is not noise alone
constexpr double noiseFollow = 0.05;        // how much of a quiet frame's power the noise takes on
constexpr double noiseRisePerSecond = 2.2;  // how fast the noise may rise through loud frames (10 dB in 3 s)
constexpr double noiseShare = 0.1;          // the weight noise alone keeps, as a share of its amplitude
constexpr double switchAbove = 2;           // how much stronger a channel must be to become the reference
constexpr std::size_t switchFrames = 8;     // and for how many frames in a row (a click does not last)
// A band's power in a frame of noise alone is exponentially distributed; the mean of the frames below quietAbove
// times it is this share of its mean.
const double quietMean = (1 - (1 + quietAbove) * std::exp(-quietAbove)) / (1 - std::exp(-quietAbove));

std::size_t frameSizeFor(int sampleRate)
{
    std::size_t n = 64;
    while (static_cast<double>(n) < sampleRate * frameSeconds) n *= 2;
    return n;
}

}  // namespace

struct ChannelCombiner::Impl {
    Impl(int sampleRate, std::size_t channelCount)
        : channels(std::max<std::size_t>(1, channelCount)),
          n(frameSizeFor(sampleRate)),
          hop(n / 2),
          bins(n / 2 + 1),
          about(static_cast<std::size_t>(std::lround(aboutSeconds * sampleRate / static_cast<double>(n / 2)))),
          ring(2 * about + 2),
          forward(n),
          inverse(n),
          window(n),
          pending(channels),
          spectra(ring,
                  std::vector<std::vector<std::complex<float>>>(channels, std::vector<std::complex<float>>(bins))),
          power(channels, std::vector<double>(bins, 0)),
          noise(channels, std::vector<double>(bins, 0)),
          cross(channels * channels, std::vector<std::complex<double>>(bins)),
          rise(std::pow(noiseRisePerSecond, static_cast<double>(hop) / sampleRate)),
          floorPower(static_cast<double>(n) / 2 / (12.0 * 32768 * 32768)),
          signal(channels, std::vector<double>(bins, 0)),
          added(n, 0.0f)
    {
        for (std::size_t i = 0; i < n; ++i)
            window[i] = static_cast<float>(std::sqrt(
                0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n))));
    }

    void process(const std::vector<std::vector<float>>& input, std::vector<float>& out)
    {
        std::size_t count = input.empty() ? 0 : input[0].size();
        for (std::size_t c = 0; c < channels; ++c) {
            if (c < input.size()) count = std::min(count, input[c].size());
        }
        for (std::size_t c = 0; c < channels; ++c) {
            if (c < input.size()) {
                // A sample that is no number counts as silence, and none weighs more than a loud one: the running
                // sums would never recover.
                for (std::size_t i = 0; i < count; ++i) {
                    const float x = input[c][i];
                    pending[c].push_back(std::isfinite(x) ? std::clamp(x, -16.0f, 16.0f) : 0.0f);
                }
            } else {
                pending[c].insert(pending[c].end(), count, 0.0f);
            }
        }
        received += count;
        while (pending[0].size() - start >= n) {
            analyse();
            start += hop;
        }
        // What the frames no longer need is let go now and then.
        if (start > 1 << 16) {
            for (auto& p : pending) p.erase(p.begin(), p.begin() + static_cast<long>(start));
            start = 0;
        }
        take(out);
    }

    void finish(std::vector<float>& out)
    {
        // The last samples are taken into whole frames with silence after them.
        for (auto& p : pending) p.insert(p.end(), n, 0.0f);
        while (pending[0].size() - start >= n) {
            analyse();
            start += hop;
        }
        for (std::size_t m = frames > about ? frames - about : 0; m < frames; ++m) combine(m);
        std::copy(added.begin(), added.begin() + static_cast<long>(hop), std::back_inserter(ready));
        take(out);
    }

    // The next frame's spectra, into the running sums; then the frame in the middle of the sums is combined.
    void analyse()
    {
        auto& frame = spectra[frames % ring];
        for (std::size_t c = 0; c < channels; ++c) {
            const float* x = pending[c].data() + start;
            for (std::size_t i = 0; i < n; ++i) forward.in[i] = x[i] * window[i];
            forward.execute();
            for (std::size_t k = 0; k < bins; ++k) frame[c][k] = {forward.out[k][0], forward.out[k][1]};
        }
        addToSums(frame, 1);
        followNoise(frame);
        ++frames;
        if (frames > about) {
            const std::size_t middle = frames - 1 - about;
            combine(middle);
        }
    }

    void addToSums(const std::vector<std::vector<std::complex<float>>>& frame, double sign)
    {
        for (std::size_t c = 0; c < channels; ++c)
            for (std::size_t k = 0; k < bins; ++k) power[c][k] += sign * std::norm(std::complex<double>(frame[c][k]));
        for (std::size_t a = 0; a < channels; ++a)
            for (std::size_t b = a + 1; b < channels; ++b)
                for (std::size_t k = 0; k < bins; ++k)
                    cross[a * channels + b][k] +=
                        sign * std::complex<double>(frame[a][k]) * std::conj(std::complex<double>(frame[b][k]));
    }

    void followNoise(const std::vector<std::vector<std::complex<float>>>& frame)
    {
        std::vector<double> powers(bins);
        for (std::size_t c = 0; c < channels; ++c) {
            for (std::size_t k = 0; k < bins; ++k) powers[k] = std::norm(std::complex<double>(frame[c][k]));
            // Most bands hold noise alone: no band's noise is taken for less than a tenth of the frame's middle
            // band's power, so that it is right from the start and soon after digital silence.
            std::vector<double> sorted = powers;
            std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(bins / 2), sorted.end());
            const double least = std::max(floorPower, 0.1 * sorted[bins / 2]);
            for (std::size_t k = 0; k < bins; ++k) {
                const double p = powers[k];
                double& level = noise[c][k];
                if (frames == 0) {
                    level = sorted[bins / 2] / std::log(2.0);  // the median of noise alone's power, its mean
                } else if (p < quietAbove * level) {
                    level += noiseFollow * (p - level);
                } else {
                    level *= rise;  // through loud frames the noise rises slowly
                }
                // Nor is any band quieter than a 16-bit recording's rounding makes it (a signal without noise).
                level = std::max(level, least);
            }
        }
    }

    // Combines frame m, the sums then holding the frames from m - about to m + about (as far as there are any),
    // and adds it to the output; the frame before the sums' first is taken out of them first.
    void combine(std::size_t m)
    {
        if (m >= about + 1) addToSums(spectra[(m - about - 1) % ring], -1);
        const std::size_t first = m >= about ? m - about : 0, last = std::min(frames - 1, m + about);
        // The frame itself is left out of what weighs it, with the frames that share samples with it (the one
        // before and the one after): weights and phases drawn from its own noise would make the noise's peaks add
        // up in phase, and noise alone sound keyed.
        const auto held = static_cast<double>(
            std::max<std::size_t>(1, last - first + 1 - (std::min(m + 1, frames - 1) - (m > 0 ? m - 1 : 0) + 1)));
        const auto& frame = spectra[m % ring];
        // The pair's product, those frames left out: its angle is the phase of channel a less channel b's.
        std::vector<const std::vector<std::vector<std::complex<float>>>*> near;
        for (std::size_t f = m > 0 ? m - 1 : 0; f <= std::min(m + 1, frames - 1); ++f)
            near.push_back(&spectra[f % ring]);
        const auto product = [&](std::size_t a, std::size_t b, std::size_t k) {
            std::complex<double> sum = a < b ? cross[a * channels + b][k] : std::conj(cross[b * channels + a][k]);
            for (const auto* other : near)
                sum -= std::complex<double>((*other)[a][k]) * std::conj(std::complex<double>((*other)[b][k]));
            return sum;
        };
        const auto unit = [](std::complex<double> z) { return std::abs(z) > 0 ? z / std::abs(z) : 1.0; };
        // Each channel's signal over its noise in each band, and over the whole passband.
        std::vector<double> total(channels, 0);
        for (std::size_t c = 0; c < channels; ++c)
            for (std::size_t k = 0; k < bins; ++k) {
                const double level = std::max(noise[c][k] / quietMean, 1e-30);
                double others = power[c][k];
                for (const auto* other : near) others -= std::norm(std::complex<double>((*other)[c][k]));
                signal[c][k] = std::max(0.0, others / held - level);
                total[c] += signal[c][k] / level;
            }
        // The channels are turned to the phase of one of them, the same in every band (a tone spans several,
        // which must stay in step), the strongest: another takes its place only once it is clearly stronger, and
        // the bands are turned on by the phase between the two, so that the sum's phase runs on unbroken.
        const auto stronger = static_cast<std::size_t>(std::max_element(total.begin(), total.end()) - total.begin());
        const bool clearly = stronger != reference && total[stronger] > switchAbove * total[reference];
        strongerFor = clearly && stronger == candidate ? strongerFor + 1 : (clearly ? 1 : 0);
        candidate = stronger;
        if (strongerFor >= switchFrames) {
            // One turn for every band, the phase between the two where both hold signal: a band's own phase there
            // is noise's wherever they share none, and the bands of one tone must stay in step.
            std::complex<double> between = 0;
            for (std::size_t k = 0; k < bins; ++k) between += product(reference, stronger, k);
            offset *= unit(between);
            reference = stronger;
            strongerFor = 0;
        }
        for (std::size_t k = 0; k < bins; ++k) {
            std::complex<double> sum = 0;
            double noiseOfSum = 0;
            for (std::size_t c = 0; c < channels; ++c) {
                const double level = std::max(noise[c][k] / quietMean, 1e-30);
                const double weight = (std::sqrt(signal[c][k]) + noiseShare * std::sqrt(level)) / level;
                const std::complex<double> turn = c == reference ? 1.0 : unit(product(reference, c, k));
                sum += weight * turn * std::complex<double>(frame[c][k]);
                noiseOfSum += weight * weight * level;
            }
            const std::complex<double> combined =
                offset * sum * std::sqrt(std::max(noise[0][k] / quietMean, 1e-30) / noiseOfSum);
            inverse.in[k][0] = static_cast<float>(combined.real());
            inverse.in[k][1] = static_cast<float>(combined.imag());
        }
        inverse.execute();
        // Overlap and add: the first half of the frame completes the samples the frame before began.
        const float scale = 1.0f / static_cast<float>(n);
        for (std::size_t i = 0; i < n; ++i) added[i] += inverse.out[i] * window[i] * scale;
        std::copy(added.begin(), added.begin() + static_cast<long>(hop), std::back_inserter(ready));
        std::copy(added.begin() + static_cast<long>(hop), added.end(), added.begin());
        std::fill(added.begin() + static_cast<long>(hop), added.end(), 0.0f);
    }

    // The samples ready, never more than came in.
    void take(std::vector<float>& out)
    {
        const std::size_t most = received > given ? received - given : 0;
        const std::size_t count = std::min(most, ready.size());
        out.insert(out.end(), ready.begin(), ready.begin() + static_cast<long>(count));
        ready.erase(ready.begin(), ready.begin() + static_cast<long>(count));
        given += count;
    }

    std::size_t channels, n, hop, bins, about, ring;
    RealFft forward;
    InverseRealFft inverse;
    std::vector<float> window;
    std::vector<std::vector<float>> pending;  // each channel's samples from `start` on
    std::size_t start = 0;
    std::vector<std::vector<std::vector<std::complex<float>>>> spectra;  // the last frames, by frame, channel, band
    std::vector<std::vector<double>> power, noise;
    std::vector<std::vector<std::complex<double>>> cross;  // by pair (a * channels + b, a < b) and band
    double rise;
    double floorPower;                           // a band's power of the rounding of 16-bit samples
    std::vector<std::vector<double>> signal;     // each channel's signal power in each band, for the frame combined
    std::size_t reference = 0;                   // the channel whose phase the others are turned to
    std::complex<double> offset = 1;             // the turn of the bands that keeps the sum's phase unbroken
    std::size_t candidate = 0, strongerFor = 0;  // the channel clearly stronger than the reference, for so many frames
    std::vector<float> added;                    // the frames added over the last frame's length
    std::vector<float> ready;                    // combined samples not yet given out
    std::size_t frames = 0, received = 0, given = 0;
};

ChannelCombiner::ChannelCombiner(int sampleRate, std::size_t channels)
    : impl_(std::make_unique<Impl>(sampleRate, channels))
{
}

ChannelCombiner::~ChannelCombiner() = default;

void ChannelCombiner::process(const std::vector<std::vector<float>>& channels, std::vector<float>& out)
{
    impl_->process(channels, out);
}

void ChannelCombiner::finish(std::vector<float>& out)
{
    impl_->finish(out);
}

}  // namespace qualt1::morse
