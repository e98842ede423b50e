#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "decoded_symbol.h"

namespace qualt1::morse {

// A line of text one signal sent: a transmission, or a beacon frame.
struct SignalLine {
    std::string text;
    double time = 0;                  // seconds from the start of the recording to its first character
    double toneHz = 0;                // the tone of the signal that sent it
    std::optional<double> snrDb;      // its signal-to-noise ratio in 2500 Hz as the line ended, where it was measured
    std::optional<HeardFrame> frame;  // the beacon frame the line holds, as heard, if it holds one
};

struct SkimmerOptions {
    int sampleRate = 8000;
    double toneHz = 0;  // 0: every keyed signal in the passband; otherwise only the one on this tone
    double lowHz = 200, highHz = 3000;
};

// Reads every keyed signal in the passband at once: the tone finder points out each signal, and each gets a
// CW decoder of its own on its tone, which follows it as it drifts. A signal that appears, moves or is re-tuned
// is picked up within about a second, its decoder starting from the audio of the last seconds so that its first
// characters are not lost; a decoder whose signal has been gone for a while finishes and goes. A beacon frame
// that two decoders read (one signal that moved between them) is given once, as is a line of other text that two
// read alike. Steady carriers (birdies) are notched out of what the decoders hear.
class Skimmer {
public:
    explicit Skimmer(SkimmerOptions options);
    ~Skimmer();
    Skimmer(const Skimmer&) = delete;
    Skimmer& operator=(const Skimmer&) = delete;

    void process(const float* samples, std::size_t count);
    void finish();

    // The lines finished since the last call, in the order they ended.
    std::vector<SignalLine> takeLines();

    // The tones of the signals being followed.
    std::vector<double> tones() const;
    int sampleRate() const;

private:
    // The leveller, the tone finder, a CW decoder for each signal and the notches on carriers, in skimmer.cpp.
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qualt1::morse
