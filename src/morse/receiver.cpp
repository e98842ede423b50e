/*
 * Feeds audio to a skimmer and, if asked for, a waterfall, and gathers the skimmer's lines until
 * they are taken. Each skimmer counts time from its own start, so line times are shifted to count
 * from the receiver's first sample.
 */
#include "receiver.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "beacon_line.h"

namespace qualt1::morse {

Receiver::Receiver(int sampleRate, double toneHz, bool waterfall)
    : sampleRate_(sampleRate),
      followed_(std::max(0.0, toneHz)),
      skimmer_(std::make_unique<Skimmer>(SkimmerOptions{sampleRate, followed_})),
      waterfall_(waterfall ? std::make_unique<Waterfall>(sampleRate) : nullptr)
{
}

void Receiver::process(const float* samples, std::size_t count)
{
    if (count == 0) return;
    skimmer_->process(samples, count);
    if (waterfall_) waterfall_->process(samples, count);
    // Silence meets the 1e-15 floor below and reads -150 dB, not minus infinity.
    double power = 0;
    for (std::size_t i = 0; i < count; ++i) power += static_cast<double>(samples[i]) * samples[i];
    // Relative to a full-scale sine, whose mean power is a half.
    levelDb_ = 10 * std::log10(std::max(2 * power / static_cast<double>(count), 1e-15));
    received_ += count;
    collect();
}

void Receiver::finish()
{
    skimmer_->finish();
    collect();
}

void Receiver::follow(double toneHz)
{
    toneHz = std::max(0.0, toneHz);
    // The same tone again keeps the skimmer, and with it a line half read.
    if (toneHz == followed_) return;
    skimmer_->finish();
    // Before skimmerStart_ moves, as the old skimmer's last lines count from the old start.
    collect();
    followed_ = toneHz;
    skimmer_ = std::make_unique<Skimmer>(SkimmerOptions{sampleRate_, toneHz});
    // After 96000 samples at 48000 a second, the new skimmer's zero is 2 s.
    skimmerStart_ = static_cast<double>(received_) / sampleRate_;
}

std::vector<std::vector<float>> Receiver::takeRows()
{
    if (!waterfall_) return {};
    return waterfall_->takeRows();
}

std::vector<SignalLine> Receiver::takeLines()
{
    return std::exchange(lines_, {});
}

void Receiver::collect()
{
    for (SignalLine& line : skimmer_->takeLines()) {
        line.time += skimmerStart_;
        if (line.frame) {
            line.frame->time += skimmerStart_;
            line.frame->lastTime += skimmerStart_;
        }
        // Other lines leave the last beacon's tone standing.
        if (isBeaconLine(line.text)) beaconTone_ = line.toneHz;
        lines_.push_back(std::move(line));
    }
}

}  // namespace qualt1::morse
