#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace qualt1::morse {

// What the tests send: a Ch A frame (the worked example) and a Ch B frame, each after the marker, one
// transmission a line.
inline constexpr std::string_view twoFrameBeacon =
    "HI HI DE QUALT1 A45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX\n"
    "HI HI DE QUALT1 B10 VE 64 EB 4A AT TB UV 6E EE B4 VV AA XX";

// A synthetic CW recording, for tests and benchmarks.
struct SignalParams {
    double wpm = 20;  // PARIS speed: a dot lasts 1.2 / wpm seconds
    double toneHz = 700;
    int sampleRate = 8000;
    double snrDb = 100;     // tone power while the key is down over the noise power in 2500 Hz
    double jitter = 0;      // standard deviation of each element's and gap's length, in dots
    double fadeDepth = 0;   // slow fading (QSB): 0 none, 1 down to silence
    double fadePeriod = 8;  // seconds
    double driftHzPerSecond = 0;
    double leadIn = 0.5;  // seconds of noise before the first element and after the last
    std::uint32_t seed = 1;
};

// The recording of the text sent in Morse (blanks are word gaps, line ends longer pauses of 2 seconds),
// with an amplitude of 0.5 while the key is down, as float samples.
std::vector<float> synthesize(std::string_view text, const SignalParams& params);

// The same as 16-bit PCM WAV file bytes, for tests of the reader.
std::vector<unsigned char> wavBytes(const std::vector<float>& samples, int sampleRate);

}  // namespace qualt1::morse
