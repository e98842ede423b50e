#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cw_decoder.h"
#include "leveller.h"
#include "tone_finder.h"

namespace qualt1::morse {

// A line of text one signal sent: a transmission, or a beacon frame.
struct SignalLine {
    std::string text;
    double time = 0;              // seconds from the start of the recording to its first character
    double toneHz = 0;            // the tone of the signal that sent it
    std::optional<double> snrDb;  // its signal-to-noise ratio in 2500 Hz as the line ended, where it was measured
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
    int sampleRate() const { return options_.sampleRate; }

private:
    struct Channel;
    void read(const float* samples, std::size_t count);
    void follow();
    void notchCarriers();
    void collect(Channel& channel);
    void give(const SignalLine& line);

    SkimmerOptions options_;
    Leveller leveller_;
    std::vector<float> levelled_;
    std::unique_ptr<ToneFinder> finder_;
    std::vector<std::unique_ptr<Channel>> channels_;
    // A notch on a steady carrier (a birdie), which the decoders would otherwise hear beside their signal.
    struct Notch {
        Notch(double hz, int sampleRate);
        void filter(std::vector<float>& samples);
        double toneHz;
        int rate;
        double r = 1, c = 0;
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        double removed = 0;   // the power it takes out, over the last second
        double strength = 0;  // that power a second after it was set; 0 before
        std::size_t lastSeen = 0;
    };
    std::vector<Notch> notches_;
    std::vector<float> filtered_;
    std::deque<float> recent_;  // the audio of the last seconds, for a new channel's decoder to start from
    std::size_t received_ = 0;
    std::size_t lastLook_ = 0;
    std::vector<SignalLine> out_;
    struct Sent {
        std::string text;  // a frame without blanks and marker, or a line of other text
        double time;
        double toneHz;
    };
    std::deque<Sent> sentFrames_;
    std::deque<Sent> sentLines_;
};

}  // namespace qualt1::morse
