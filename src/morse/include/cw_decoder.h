#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "decoded_symbol.h"

namespace qualt1::morse {

// A streaming CW decoder that knows what the QUALT-1 beacon sends. Samples go in block by block; it reads the
// signal on the tone it is given, follows the tone as it drifts, follows the signal level through fading and
// the speed (10-40 WPM), and turns the keying into characters; noise alone never gives characters. It measures each
// sender's own timing (weight, dash length, spacing) and reads letters and words by it. Where the beacon's frame can
// stand (right after its marker "HI HI DE QUALT1", or a word that reads as a header itself) and a character is
// uncertain, the reading that fits the frame is preferred (a kind letter and two figures, then twelve pairs of the
// cut-number characters T A U V 4 E 6 B); other text decodes as plain Morse.
class CwDecoder {
public:
    explicit CwDecoder(DecoderOptions options);

    void process(const float* samples, std::size_t count);
    void finish();

    // The symbols decoded since the last call.
    std::vector<DecodedSymbol> takeSymbols();

    double toneHz() const;
    double driftHzPerSecond() const;
    // Follows the signal from here on at a tone and drift where it has been seen, the reading going on: for a
    // follower that has strayed from its signal (a drift learnt wrongly in noise, carried on through a long gap).
    void retune(double hz, double driftHzPerSecond);
    double wpm() const;
    // The signal-to-noise ratio of the signal as it is now, in dB in 2500 Hz; none while it cannot be measured.
    std::optional<double> snrDb() const;

    // For a decoder that starts part way into a recording (given a tone, before any sample): the samples
    // before its first one, so that its times count from the recording's start.
    void startAt(std::size_t sample);
    // When the tone was last keyed clearly above the noise, in seconds; -1 before it ever was.
    double lastKeyed() const;

    ~CwDecoder();
    CwDecoder(CwDecoder&&) noexcept;
    CwDecoder& operator=(CwDecoder&&) noexcept;

private:
    // The stages (the tone tracker, the slicer, the letter reader and the word fitter), joined in cw_decoder.cpp.
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qualt1::morse
