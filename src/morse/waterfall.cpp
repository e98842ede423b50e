/*
 * Turns a stream of audio into rows of power in dB, one row per hop, each a windowed FFT cut down
 * to the bins of the chosen band. Samples go into a ring holding one FFT frame, so blocks of any
 * length can be fed in and a hop shorter than the frame makes successive rows overlap. Rows pile
 * up until they are taken.
 */
#include "waterfall.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <utility>

#include "real_fft.h"

namespace qualt1::morse {

Waterfall::Waterfall(int sampleRate, double lowHz, double highHz, double rowSeconds)
    : sampleRate_(std::max(1, sampleRate)),
      // About 8 Hz a bin: narrow enough to tell two signals 30 Hz apart, short enough (0.13 s) to show dots.
      size_(std::bit_ceil(static_cast<std::size_t>(std::max(64, sampleRate_ / 8)))),
      hop_(std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(rowSeconds * sampleRate_)))),
      fft_(std::make_unique<RealFft>(size_)),
      window_(size_),
      recent_(size_, 0.0f)
{
    const double binHz = static_cast<double>(sampleRate_) / static_cast<double>(size_);
    const std::size_t lastBin = size_ / 2;
    // Clamped at 0 before the cast, as a negative double has no defined value as an unsigned
    // integer.
    lowBin_ = std::min(lastBin, static_cast<std::size_t>(std::max(0.0, std::floor(lowHz / binHz))));
    highBin_ = std::clamp(static_cast<std::size_t>(std::max(0.0, std::ceil(highHz / binHz))), lowBin_, lastBin);
    double sum = 0;
    for (std::size_t i = 0; i < size_; ++i) {
        window_[i] = static_cast<float>(
            0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(size_)));
        sum += window_[i];
    }
    // A full-scale sine centred on a bin peaks at half the window's sum, so its power, sum * sum /
    // 4, reads as 0 dB.
    fullScale_ = static_cast<float>(sum * sum / 4);
}

Waterfall::~Waterfall() = default;

void Waterfall::process(const float* samples, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        recent_[at_] = samples[i];
        at_ = (at_ + 1) % size_;
        if (++sinceRow_ == hop_) {
            sinceRow_ = 0;
            addRow();
        }
    }
}

void Waterfall::addRow()
{
    // at_ has already moved past the newest sample, so it points at the oldest and the frame is
    // read in time order. Until size_ samples have come, the frame starts with zeros.
    for (std::size_t i = 0; i < size_; ++i) fft_->in[i] = recent_[(at_ + i) % size_] * window_[i];
    fft_->execute();
    std::vector<float> row(columns());
    for (std::size_t bin = lowBin_; bin <= highBin_; ++bin) {
        const float power = fft_->out[bin][0] * fft_->out[bin][0] + fft_->out[bin][1] * fft_->out[bin][1];
        // Floored at -150 dB: digital silence has no logarithm.
        row[bin - lowBin_] = 10 * std::log10(std::max(power / fullScale_, 1e-15f));
    }
    rows_.push_back(std::move(row));
}

std::vector<std::vector<float>> Waterfall::takeRows()
{
    return std::exchange(rows_, {});
}

double Waterfall::toneOf(double column) const
{
    // At 8000 samples a second size_ is 1024, so with lowHz 200 lowBin_ is 25 and column 0 is
    // 195.3 Hz.
    return (static_cast<double>(lowBin_) + column) * sampleRate_ / static_cast<double>(size_);
}

double Waterfall::columnOf(double toneHz) const
{
    // The inverse of toneOf within the band, fractions kept; a tone outside it lands on the
    // nearest edge column.
    const double column = toneHz * static_cast<double>(size_) / sampleRate_ - static_cast<double>(lowBin_);
    return std::clamp(column, 0.0, static_cast<double>(columns() - 1));
}

}  // namespace qualt1::morse
