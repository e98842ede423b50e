#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "itu_morse.h"

namespace qualt1::morse {

// What the tests send: a Ch A frame (the worked example) and a Ch B frame, each after the marker, one
// transmission a line.
inline constexpr std::string_view twoFrameBeacon =
    "HI HI DE QUALT1 A45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX\n"
    "HI HI DE QUALT1 B10 VE 64 EB 4A AT TB UV 6E EE B4 VV AA XX";

// A level in dB that stands for "absent": an interferer at this level is not added at all.
inline constexpr double absentDb = -std::numeric_limits<double>::infinity();

// The receiver's filter, which everything (signal, noise, interference) goes through before the AGC. Its gain
// is 1 at its centre.
enum class ReceiverFilter {
    none,
    cwButterworth,  // a 4th-order Butterworth band-pass (two biquads), filterWidthHz between its -3 dB points
    cwBrickWall,    // a long windowed-sinc FIR band-pass of zero delay, about 20 Hz from pass to stop band
    ssb,  // a 16th-order Butterworth band-pass (a crystal filter's steep skirts), 300-2700 Hz unless told otherwise
};

// A synthetic CW recording, for tests and benchmarks. Every field past the first block is off by default;
// with them off, the samples are exactly those of the plain generator (the same random draws, in the same
// order). Each feature draws from a random sequence of its own, so turning one on changes no other.
struct SignalParams {
    double wpm = 20;  // PARIS speed: a dot lasts 1.2 / wpm seconds
    double toneHz = 700;
    int sampleRate = 8000;
    double snrDb = 100;     // tone power while the key is down over the noise power in 2500 Hz; >= 99: no noise
    double jitter = 0;      // standard deviation of each element's and gap's length, in dots (hand keying)
    double fadeDepth = 0;   // slow fading (QSB): 0 none, 1 down to silence
    double fadePeriod = 8;  // seconds
    double driftHzPerSecond = 0;
    double leadIn = 0.5;  // seconds of noise before the first element and after the last
    std::uint32_t seed = 1;
    // Another receiver of the same transmission: when not 0, what a receiver makes of the signal (its fading,
    // multipath, noise, clicks and crashes) is drawn from this seed instead, the keying and the tone from seed.
    std::uint32_t receiverSeed = 0;

    // Keying.
    double weight = 0;  // dots added to every mark and taken from every gap (+0.4: heavy, -0.4: light)
    double dashRatio = test::ituDashDots;  // a dash's length in dots
    // Farnsworth spacing: 0, or the same as wpm, for none. Otherwise characters go at wpm and the letter and
    // word gaps stretch to the standard Farnsworth timing of this lower overall speed: a PARIS word's 19 units
    // of spacing share the time the slower speed adds, (60 wpm - 37.2 spacingWpm) / (wpm spacingWpm) seconds.
    double spacingWpm = 0;
    // The speed wanders as a slow random walk (an Ornstein-Uhlenbeck process with a 5 s memory) of this
    // relative standard deviation, e.g. 0.03 for 3 %. Each element's and gap's length follows the speed of
    // its time.
    double speedWander = 0;

    // Frequency: added to the tone at each line end, so each transmission comes at its own tone (on top of
    // driftHzPerSecond, which runs over the whole recording).
    double toneStepHz = 0;
    // A satellite's Doppler curve over the recording: the tone falls by dopplerSwingHz in all, as
    // -swing / 2 tanh((t - middle) / dopplerSeconds) around toneHz, fastest (swing / (2 dopplerSeconds) Hz a
    // second) at the middle of the recording.
    double dopplerSwingHz = 0;
    double dopplerSeconds = 10;

    // Fading, each of mean power gain 1, so that the SNR is the average over the recording.
    // Spin fading (a tumbling satellite's antenna pattern): the gain in dB swings sinusoidally between its top and
    // spinDepthDb below it, spinHz times a second, from a random phase.
    double spinDepthDb = 0;
    double spinHz = 0.5;
    // Rayleigh fading: a complex Gaussian gain (the sum of many paths, Clarke's model) whose Doppler spread is
    // rayleighHz: 0.1-1 Hz for slow QSB through the ionosphere, 10-30 Hz for polar flutter, which spreads the tone
    // that wide and makes it raspy. 0: none.
    double rayleighHz = 0;
    // A floor under the Rayleigh fades: the power gain never goes below this many dB under the mean, and the floored
    // gain is brought back to mean power 1. Its phase follows the fading's, but turns no faster than twice the
    // spread (where the fading passes near zero, its phase turns over in an instant). absentDb: no floor.
    double rayleighFloorDb = absentDb;
    // Two-path fading after Watterson (the HF channel of ITU-R F.520 and F.1487): the beacon arrives over two paths
    // of mean power gain 1/2 each, the second wattersonDelayMs after the first, each through a complex Gaussian gain
    // of its own whose Doppler power spectrum is a Gaussian of frequency spread wattersonSpreadHz (twice its standard
    // deviation): 0.1 Hz on a quiet mid-latitude path, 1 Hz on a disturbed one, 10-30 Hz at low and high latitudes.
    // 0: none.
    double wattersonSpreadHz = 0;
    double wattersonDelayMs = 0;

    // Tone wander (an unsteady transmitter): every wanderStepSeconds the tone moves, phase continuous, to an offset
    // drawn anew (not a random walk) around its centre, of standard deviation wanderHzRms. 0: none.
    double wanderHzRms = 0;
    double wanderStepSeconds = 0.25;
    // Jumps of that centre: jumpsPerMinute of them a minute on average, at random times, each by jumpMinHz to
    // jumpMaxHz up or down at random, but towards the nominal tone where it would otherwise take the centre more
    // than 40 Hz away. 0: none. Both add to the drift, the steps and the Doppler curve.
    double jumpsPerMinute = 0;
    double jumpMinHz = 15;
    double jumpMaxHz = 35;

    // A second beacon, overlapping the first in time: its text (none: no second beacon) at toneHz +
    // secondOffsetHz, starting secondDelaySeconds after the first one's first element, at secondLevelDb, keyed at
    // the same speed, without drift or fading.
    std::string secondText;
    double secondOffsetHz = 200;
    double secondDelaySeconds = 5;
    double secondLevelDb = 0;

    // Digital silence before everything (a squelch, a sound card that has just started, a recorder padding with
    // zeros): so many seconds of exact zeros, or of +-1 LSB of 16-bit audio with silenceLsb.
    double silenceFirstSeconds = 0;
    bool silenceLsb = false;

    // Interference. Levels are in dB relative to the beacon's key-down power (amplitude 0.5).
    double birdieOffsetHz = 0;  // a steady carrier at toneHz + this, present over the whole recording
    double birdieLevelDb = absentDb;
    // Another station's keyed CW at toneHz + neighbourOffsetHz (no drift, no steps), sending plain text
    // ("CQ CQ DE ..." and a short exchange, over and over) with a hand's keying, over the whole recording.
    double neighbourOffsetHz = 0;
    double neighbourLevelDb = absentDb;
    double neighbourWpm = 18;
    double clicksPerSecond = 0;   // impulse clicks: each a short decaying spike of 2 to 8 times the tone's amplitude
    double crashesPerSecond = 0;  // static crashes: bursts of 50-300 ms of noise 6 to 20 dB above the tone's power
    bool agc = false;             // a receiver AGC on the final mix: 2 ms attack, 0.4 s decay, so crashes pump it

    // The receiver's filter. The noise density is set before the filter, so the SNR inside the pass band is the
    // same as without it.
    ReceiverFilter filter = ReceiverFilter::none;
    double filterCentreHz = 0;     // 0: the tone (CW filters), 1500 Hz (SSB)
    double filterWidthHz = 0;      // 0: 500 Hz (CW filters), 2400 Hz (SSB)
    double noiseFirstSeconds = 0;  // seconds of noise alone (through the filter) before the lead-in
};

// The recording of the text sent in Morse (blanks are word gaps, line ends longer pauses of 2 seconds),
// with an amplitude of 0.5 while the key is down, as float samples.
std::vector<float> synthesize(std::string_view text, const SignalParams& params);

// The text (the two-frame beacon unless given) on 700 Hz at 20 dB SNR, as the tests of recordings and streams send
// it.
std::vector<float> clearBeacon(int sampleRate, std::string_view text = twoFrameBeacon);

// A satellite pass: one transmission a minute, its SNR rising from the lowest to the highest and falling
// again (half a sine over the pass), its tone moving from firstToneHz to lastToneHz along a Doppler curve
// between transmissions. The noise floor is fixed; the beacon's level follows the SNR.
struct PassParams {
    // Keying, interference, filter, AGC and seed for the whole pass. Its snrDb is not used; its toneHz is
    // taken as firstToneHz (where the birdie, the neighbour and a CW filter sit); its driftHzPerSecond is
    // added to each transmission's Doppler slope.
    SignalParams signal;
    double snrLowDb = -9;
    double snrHighDb = 11;
    double firstToneHz = 1000;
    double lastToneHz = 600;
    bool dopplerDrift = false;  // each transmission drifts with the slope of the Doppler curve at its time
    double minuteSeconds = 60;  // one transmission every this many seconds, starting 1 s into its minute
};

struct PassTransmission {
    std::string text;
    double startSeconds = 0;  // where its minute starts in the recording
    double snrDb = 0;
    double toneHz = 0;
};

struct Pass {
    std::vector<float> samples;
    std::vector<PassTransmission> transmissions;
};

// The pass of these transmissions, one a minute: 30 of them make a 30-minute pass (57.6 MB at 8 kHz). Each
// must fit its minute.
Pass synthesizePass(const std::vector<std::string>& transmissions, const PassParams& params);

// The same as 16-bit PCM WAV file bytes, for tests of the reader.
std::vector<unsigned char> wavBytes(const std::vector<float>& samples, int sampleRate);

}  // namespace qualt1::morse
