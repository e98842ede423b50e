#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace qualt1::morse {

struct RealFft;

// The picture of a passband over time that a receiver's waterfall shows: every rowSeconds, the power spectrum of the
// last samples (Hann window, bins about 8 Hz wide at any sample rate) from lowHz to highHz, in dB relative to a
// full-scale sine in one bin. A keyed signal draws a broken vertical line at its tone, a carrier a solid one.
class Waterfall {
public:
    Waterfall(int sampleRate, double lowHz = 200, double highHz = 3000, double rowSeconds = 0.1);
    ~Waterfall();
    Waterfall(const Waterfall&) = delete;
    Waterfall& operator=(const Waterfall&) = delete;

    void process(const float* samples, std::size_t count);

    // The rows finished since the last call, oldest first; each has columns() values.
    std::vector<std::vector<float>> takeRows();
    std::size_t pendingRows() const { return rows_.size(); }

    std::size_t columns() const { return highBin_ - lowBin_ + 1; }
    // The tone at the middle of a column, and the column of a tone (clamped to the passband).
    double toneOf(double column) const;
    double columnOf(double toneHz) const;
    double rowSeconds() const { return static_cast<double>(hop_) / sampleRate_; }

private:
    void addRow();

    int sampleRate_;
    std::size_t size_;
    std::size_t hop_;
    std::size_t lowBin_, highBin_;
    std::unique_ptr<RealFft> fft_;
    std::vector<float> window_;
    std::vector<float> recent_;  // the last size_ samples, a ring
    std::size_t at_ = 0;
    std::size_t sinceRow_ = 0;
    float fullScale_;  // the power of a full-scale sine in its bin, after the window
    std::vector<std::vector<float>> rows_;
};

}  // namespace qualt1::morse
