#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "skimmer.h"
#include "waterfall.h"

namespace qualt1::morse {

// Audio as a receiver's display shows it, live or from a recording: the skimmer's lines, the waterfall's rows with
// the tones the skimmer follows, the level of the audio, and the tone the beacon was last heard on. This is the one
// place the skimmer and the waterfall are set up. Times are seconds from the first sample. follow() narrows
// decoding to one signal (or widens it back to the whole passband) without losing the transmission under way: what
// the old skimmer had heard is finished and given first.
class Receiver {
public:
    // toneHz: decode only the signal on this tone (0: every signal in the passband). Without a waterfall, no
    // spectrum is worked out (a batch decoder's recording, which nobody watches).
    explicit Receiver(int sampleRate, double toneHz = 0, bool waterfall = true);

    void process(const float* samples, std::size_t count);
    // Finishes the transmission under way, as at the end of a stream.
    void finish();

    // Decode only the signal on this tone, or every signal in the passband for 0.
    void follow(double toneHz);
    double followed() const { return followed_; }

    std::vector<SignalLine> takeLines();
    // The waterfall's rows finished since the last call (none without a waterfall).
    std::vector<std::vector<float>> takeRows();
    std::vector<double> tones() const { return skimmer_->tones(); }
    // The tone of the last beacon frame read, if one was.
    std::optional<double> beaconTone() const { return beaconTone_; }
    // The power of the audio of the last process() call, in dB relative to full scale (-150 for silence).
    double levelDb() const { return levelDb_; }
    // The waterfall, when the receiver was made with one.
    const Waterfall* waterfall() const { return waterfall_.get(); }
    int sampleRate() const { return sampleRate_; }

private:
    void collect();

    int sampleRate_;
    double followed_ = 0;
    std::unique_ptr<Skimmer> skimmer_;
    double skimmerStart_ = 0;  // seconds from the first sample to the current skimmer's first
    std::size_t received_ = 0;
    std::unique_ptr<Waterfall> waterfall_;
    std::vector<SignalLine> lines_;
    std::optional<double> beaconTone_;
    double levelDb_ = -150;
};

}  // namespace qualt1::morse
