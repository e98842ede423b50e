// Quality and speed of the CW decoder on synthetic beacon transmissions (the marker and one frame).
//
// Without --conditions: over SNR from +10 dB down to -12 dB in white noise: character error rate, share of
// frames decoded exactly, false frames, and speed as a multiple of real time on one core.
//   build/bench/morse_bench [seeds] [--show-failures] [--snr HIGH LOW] [--tone]
//
// With --conditions: the same figures (but the character error rate) for each real-world condition (birdies,
// a neighbouring station, receiver filters, drift, tone steps, keying styles, clicks and crashes, fading: spin,
// Rayleigh and the two-path HF channels of CCIR 520 and ITU-R F.1487, tone wander and jumps, a pass's Doppler
// with QSB) at each SNR of a list, and a 30-minute satellite pass ("pass": frames decoded exactly out of 30, false
// frames).
//   build/bench/morse_bench --conditions all|list|NAME[,NAME...] [--seeds N] [--snr HIGH LOW]
//                           [--snr-list A,B,...] [--markdown] [--show-failures] [--tone] [--receivers N]
// With --receivers N, each transmission is heard by N receivers, each with fading and noise of its own (the first
// as without the option), each decoded alone and their lines combined as qualt1-decode --diversity combines a
// recording's channels: their audio is combined before decoding too (without it, with --apart, as it combines
// several recordings); the cells are the combined frames', with "[alone a/b of n]" the frames each receiver alone
// decoded exactly.
// Each point sends seeds x 3 speeds (15, 20, 25 WPM) transmissions, 12 by default (--seeds 4); --snr keeps the
// points of the list between HIGH and LOW. The decoder reads the whole passband, as qualt1-decode --audio does;
// with --tone it is told the tone sent, as with qualt1-decode --tone.
// A frame sent counts as found when a frame line shows it, exactly or flagged (every value shown without a "?"
// right; a flagged line counts for the frame sent it agrees with most): found is exact plus flagged, not false.
// The markdown cells are "exact/found (false)": the shares of frames exact and found, in %, and the false
// frames.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "beacon_format.h"
#include "character_sets.h"
#include "cw_decoder.h"
#include "diversity.h"
#include "line_normaliser.h"
#include "pair_value.h"
#include "signal_generator.h"
#include "skimmer.h"
#include "text_distance.h"

using namespace qualt1::morse;

namespace {

// Draws one transmission and returns it as it is sent, with blanks; frame is overwritten with the
// same frame without them, the form tallyFrames compares. Kind and mode take 3 characters and the
// 13 pairs 26, so a frame has 29: twelve value pairs and a closing pair, drawn like the others. A
// text that goes on "A45 TA UT" gives a frame that starts "A45TAUT". The same generator state
// gives the same transmission.
std::string randomTransmission(std::mt19937& random, std::string& frame)
{
    static const char* const modes[] = {"45", "10", "15", "00"};
    constexpr std::string_view cut = qualt1::beacon::cutNumbers;
    std::string text = "HI HI DE QUALT1 ";
    frame.assign(1, random() % 2 ? 'A' : 'B');
    frame += modes[random() % 4];
    text += frame;
    for (int pair = 0; pair < 13; ++pair) {
        // A braced list is evaluated from left to right, so the order of the two draws is fixed
        // and a seed gives the same pairs with any compiler.
        const std::string two = {cut[random() % 8], cut[random() % 8]};
        text += ' ' + two;
        frame += two;
    }
    return text;
}

struct Decoded {
    std::string text;
    double seconds = 0;  // the decoder's time
    std::vector<SignalLine> lines;
};

bool givenTone = false;  // --tone: the decoder is told the tone sent, as with qualt1-decode --tone
int firstSeed = 1;       // --first-seed N: transmissions and noise from seed N on (others than the table's own)

// The one place the decoder runs: the recording in blocks of 4096 samples through the skimmer (every keyed
// signal in the passband, or with --tone only the one on the tone sent), its lines one a line.
Decoded decodeText(const std::vector<float>& samples, int rate, double toneHz)
{
    Decoded decoded;
    const auto start = std::chrono::steady_clock::now();
    Skimmer skimmer({rate, givenTone ? toneHz : 0});
    std::vector<SignalLine> lines;
    for (std::size_t i = 0; i < samples.size(); i += 4096) {
        skimmer.process(samples.data() + i, std::min<std::size_t>(4096, samples.size() - i));
        for (SignalLine& line : skimmer.takeLines()) lines.push_back(std::move(line));
    }
    skimmer.finish();
    for (SignalLine& line : skimmer.takeLines()) lines.push_back(std::move(line));
    decoded.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (const SignalLine& line : lines) (decoded.text += line.text) += '\n';
    decoded.lines = std::move(lines);
    return decoded;
}

bool combineAudio = true;  // without --apart: the receivers' audio is combined too, as a recording's channels are
int receivers = 1;  // --receivers N: each transmission heard by N receivers, fading and noise their own, combined

// The recording as each of the receivers heard it, each decoded alone, and their lines combined.
struct Heard {
    Decoded combined;
    std::vector<Decoded> alone;
    double audio = 0;
};

Heard decodeReceivers(const std::string& sent, const SignalParams& p)
{
    Heard heard;
    std::vector<std::vector<SignalLine>> lines;
    std::vector<std::vector<float>> channels;
    for (int r = 0; r < receivers; ++r) {
        SignalParams own = p;
        if (r > 0) own.receiverSeed = (p.seed ^ (0x9e3779b9u * static_cast<std::uint32_t>(r))) | 1u;
        channels.push_back(synthesize(sent, own));
        heard.audio += static_cast<double>(channels.back().size()) / p.sampleRate;
        heard.alone.push_back(decodeText(channels.back(), p.sampleRate, p.toneHz));
        heard.combined.seconds += heard.alone.back().seconds;
        lines.push_back(heard.alone.back().lines);
    }
    if (receivers == 1) {
        heard.combined = heard.alone.front();
        return heard;
    }
    const auto start = std::chrono::steady_clock::now();
    if (combineAudio) {
        // The channels of one recording, as qualt1-decode --diversity takes them: their audio combined is one
        // receiver more.
        ChannelCombiner combiner(p.sampleRate, channels.size());
        std::vector<float> together;
        combiner.process(channels, together);
        combiner.finish(together);
        heard.combined.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const Decoded decoded = decodeText(together, p.sampleRate, p.toneHz);
        heard.combined.seconds += decoded.seconds;
        lines.emplace_back();
        for (const SignalLine& line : decoded.lines)
            if (line.frame && line.snrDb.value_or(-100) >= leastCombinedSnrDb) lines.back().push_back(line);
    }
    heard.combined.lines = combineReceivers(lines);
    heard.combined.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (const SignalLine& line : heard.combined.lines) (heard.combined.text += line.text) += '\n';
    return heard;
}

struct FrameTally {
    std::size_t exact = 0;  // frames sent that were decoded exactly
    std::size_t found = 0;  // frames sent that a frame line shows exactly or flagged
    std::size_t falseFrames = 0;
    std::size_t flagged = 0;
    std::vector<std::string> falseLines;
};

// Whether a frame line shows a wrong value as a good one against the frame sent that it reads most like: its kind
// or mode differs with no "?" in them, or a field that holds a cut-number pair holds another than the one sent. Fields
// the decoder was unsure of come out with a "?", which flags them instead.
// The frame sent that a frame line agrees with in the most of its characters read (the first of them on a tie);
// there must be one.
std::size_t nearestFrame(const std::string& line, const std::vector<std::string>& frames)
{
    std::size_t nearest = 0, bestAgreement = 0;
    for (std::size_t f = 0; f < frames.size(); ++f) {
        std::size_t agreement = 0;
        for (std::size_t c = 0; c < 27; ++c) agreement += line[c] == frames[f][c] ? 1 : 0;
        if (f == 0 || agreement > bestAgreement) {
            nearest = f;
            bestAgreement = agreement;
        }
    }
    return nearest;
}

bool showsWrongValue(const std::string& line, const std::vector<std::string>& frames)
{
    if (frames.empty()) return line.substr(0, 27).find('?') == std::string::npos;
    const std::string& sent = frames[nearestFrame(line, frames)];
    const auto wrong = [&](std::size_t from, std::size_t length) {
        const std::string read = line.substr(from, length);
        return read.find('?') == std::string::npos && read != sent.substr(from, length);
    };
    if (wrong(0, 1) || wrong(1, 2)) return true;
    // A field that holds no cut-number pair is flagged as such where it is shown.
    for (std::size_t c = 3; c < 27; c += 2)
        if (qualt1::pairIndex(line.substr(c, 2)) >= 0 && wrong(c, 2)) return true;
    return false;
}

// The frame lines of the decoded text against the frames sent. A false frame passes for a good one, wholly or in
// part: a value it shows without a "?" is wrong (showsWrongValue). A flagged frame is not exact, but every value
// it shows without a "?" is right; it finds the frame sent it agrees with most, as an exact one finds its own.
FrameTally tallyFrames(const std::string& text, const std::vector<std::string>& frames)
{
    FrameTally tally;
    std::vector<bool> exact(frames.size(), false), found(frames.size(), false);
    qualt1::LineNormaliser normaliser;
    std::size_t begin = 0;
    while (begin <= text.size()) {
        const std::size_t end = std::min(text.find('\n', begin), text.size());
        const std::string line(normaliser.normalise(std::string_view(text).substr(begin, end - begin)));
        if (line.size() == 29 && (line[0] == 'A' || line[0] == 'B')) {
            const auto same = std::find(frames.begin(), frames.end(), line);
            const auto alike = std::find_if(frames.begin(), frames.end(), [&](const std::string& frame) {
                return line.compare(0, 27, frame, 0, 27) == 0;
            });
            if (same != frames.end()) {
                exact[static_cast<std::size_t>(same - frames.begin())] = true;
                found[static_cast<std::size_t>(same - frames.begin())] = true;
            } else if (alike != frames.end()) {
                // only the closing characters, which are never read, are wrong
                found[static_cast<std::size_t>(alike - frames.begin())] = true;
            } else if (showsWrongValue(line, frames)) {
                ++tally.falseFrames;
                tally.falseLines.push_back(line);
            } else {
                ++tally.flagged;
                if (!frames.empty()) found[nearestFrame(line, frames)] = true;
            }
        }
        begin = end + 1;
    }
    tally.exact = static_cast<std::size_t>(std::count(exact.begin(), exact.end(), true));
    tally.found = static_cast<std::size_t>(std::count(found.begin(), found.end(), true));
    return tally;
}

// ---- The white-noise table ----------------------------------------------------------------------------------

void whiteNoiseTable(int seeds, int highest, int lowest, bool showFailures)
{
    // Each seed sends at every speed and tone, 3 x 3 = 9 transmissions for each SNR: 36 with four
    // seeds.
    const double speeds[] = {15, 20, 25};
    const double tones[] = {500, 800, 1100};
    std::printf("%6s %8s %12s %12s %14s %14s\n", "SNR dB", "CER %", "frames exact", "false frames", "flagged frames",
                "x real time");
    double allAudio = 0, allDecode = 0;
    for (int snr = highest; snr >= lowest; --snr) {
        // The sums of one SNR, started afresh for each row; allAudio and allDecode run on over the
        // whole table.
        std::size_t errors = 0, characters = 0, exact = 0, runs = 0, falseFrames = 0, flaggedFrames = 0;
        double audio = 0, decodeSeconds = 0;
        for (int seed = 1; seed <= seeds; ++seed)
            for (const double wpm : speeds)
                for (const double tone : tones) {
                    // The tone is not part of the seed, so the three tones of a speed carry the
                    // same message and the same noise seed, and differ in the tone alone. Seed 1
                    // at 10 dB and 15 WPM gives 1000 + 70 + 15 = 1085.
                    std::mt19937 random(static_cast<std::uint32_t>(seed * 1000 + snr * 7 + static_cast<int>(wpm)));
                    std::string frame;
                    const std::string sent = randomTransmission(random, frame);
                    SignalParams p;
                    p.wpm = wpm;
                    p.toneHz = tone;
                    p.snrDb = snr;
                    p.jitter = 0.05;
                    // Drawn after the message from the same generator, so one number fixes both
                    // the text and the noise of a run.
                    p.seed = static_cast<std::uint32_t>(random());
                    const std::vector<float> samples = synthesize(sent, p);

                    const Decoded decoded = decodeText(samples, p.sampleRate, p.toneHz);
                    decodeSeconds += decoded.seconds;
                    audio += static_cast<double>(samples.size()) / p.sampleRate;
                    const std::string& text = decoded.text;
                    // The distance counts characters that were added as well as those lost or
                    // changed, so noise read as text raises the error rate, which can pass 100 %.
                    errors += editDistance(wordsOf(text), sent);
                    characters += sent.size();
                    ++runs;
                    const FrameTally tally = tallyFrames(text, {frame});
                    falseFrames += tally.falseFrames;
                    flaggedFrames += tally.flagged;
                    if (showFailures)
                        for (const std::string& line : tally.falseLines)
                            std::printf("  false frame at %d dB %2.0f WPM %4.0f Hz: %s for %s\n", snr, wpm, tone,
                                        line.c_str(), frame.c_str());
                    // One frame was sent, so exact is 0 or 1 here. A run can be found and still
                    // add false frames, from other lines of the same recording.
                    const bool found = tally.exact == 1;
                    exact += found ? 1 : 0;
                    if (showFailures && !found)
                        std::printf("  %d dB %2.0f WPM %4.0f Hz: sent %s\n%34s%s\n", snr, wpm, tone, frame.c_str(),
                                    "got ", text.c_str());
                }
        // The rates divide sums, not averages of the runs: the error rate weighs each character
        // alike, and the speed is all audio over all decoding time. 400 s of audio decoded in 2 s
        // prints 200.
        std::printf("%6d %8.2f %11.1f%% %12zu %14zu %14.0f\n", snr,
                    100.0 * static_cast<double>(errors) / static_cast<double>(characters),
                    100.0 * static_cast<double>(exact) / static_cast<double>(runs), falseFrames, flaggedFrames,
                    audio / decodeSeconds);
        allAudio += audio;
        allDecode += decodeSeconds;
    }
    std::printf("all: %.0f s of audio decoded at %.0f times real time\n", allAudio, allAudio / allDecode);
}

// ---- The condition table ------------------------------------------------------------------------------------

constexpr double clean = 100;  // the SNR of a recording without noise

using Seconds = std::function<double()>;

// One row of the condition table. The field order matters, as conditions() fills it by position:
// the 2 after the function of "tonesteps" is transmissions, and "1, true" in "hand-clean" is
// transmissions and withoutNoise. A name must hold no comma, since split() cuts the command line's
// list there, and must not be "all", "list" or "pass", which conditionTable reads itself.
struct Condition {
    std::string name;
    std::string what;
    // Sets the condition on the transmission's parameters (speed, tone, SNR and seed already set), drawing
    // anything random from random; seconds() is the recording's length at those parameters, for drift.
    std::function<void(SignalParams&, std::mt19937& random, const Seconds& seconds)> apply;
    int transmissions = 1;      // a recording's transmissions, one a line
    bool withoutNoise = false;  // at no SNR but "clean"
    bool secondBeacon = false;  // a second beacon's transmission overlaps the first (secondOffsetHz and so on)
};

std::vector<Condition> conditions()
{
    std::vector<Condition> all;
    all.push_back({"white", "white noise only", [](SignalParams&, std::mt19937&, const Seconds&) {}});
    for (const double offset : {25.0, 50.0, 100.0})
        for (const double level : {-6.0, 0.0}) {
            char name[32];
            std::snprintf(name, sizeof name, "birdie%.0f%+.0f", offset, level);
            char what[64];
            std::snprintf(what, sizeof what, "a carrier %.0f Hz above the tone at %+.0f dB", offset, level);
            all.push_back({name, what, [=](SignalParams& p, std::mt19937&, const Seconds&) {
                               p.birdieOffsetHz = offset;
                               p.birdieLevelDb = level;
                           }});
        }
    for (const double offset : {80.0, 150.0}) {
        char name[32];
        std::snprintf(name, sizeof name, "neighbour%.0f", offset);
        char what[80];
        std::snprintf(what, sizeof what, "another station's CW %.0f Hz above, +6 dB, 16-24 WPM", offset);
        all.push_back({name, what, [=](SignalParams& p, std::mt19937& random, const Seconds&) {
                           p.neighbourOffsetHz = offset;
                           p.neighbourLevelDb = 6;
                           p.neighbourWpm = 16 + static_cast<double>(random() % 9);
                       }});
    }
    all.push_back({"cwfilter", "500 Hz Butterworth CW filter on the tone, 5 s of noise first",
                   [](SignalParams& p, std::mt19937&, const Seconds&) {
                       p.filter = ReceiverFilter::cwButterworth;
                       p.noiseFirstSeconds = 5;
                   }});
    all.push_back({"brickwall", "500 Hz brick-wall CW filter on the tone, 5 s of noise first",
                   [](SignalParams& p, std::mt19937&, const Seconds&) {
                       p.filter = ReceiverFilter::cwBrickWall;
                       p.noiseFirstSeconds = 5;
                   }});
    all.push_back({"ssb", "300-2700 Hz SSB filter",
                   [](SignalParams& p, std::mt19937&, const Seconds&) { p.filter = ReceiverFilter::ssb; }});
    // A steady drift over a whole transmission of about 40 s, kept inside the passband (1600 Hz at the middle).
    for (const double rate : {20.0, 30.0, 60.0})
        for (const double sign : {1.0, -1.0}) {
            char name[32];
            std::snprintf(name, sizeof name, "drift%+.0f", sign * rate);
            char what[80];
            std::snprintf(what, sizeof what, "%+.0f Hz/s, 1600 Hz at the middle of the recording", sign * rate);
            all.push_back({name, what, [=](SignalParams& p, std::mt19937&, const Seconds& seconds) {
                               p.driftHzPerSecond = sign * rate;
                               p.toneHz = 1600 - p.driftHzPerSecond * seconds() / 2;
                           }});
        }
    // A low satellite's Doppler near its closest approach: the tone falls 2000 Hz along a tanh curve, at up to
    // 100 Hz/s in the middle of the transmission.
    all.push_back({"doppler100", "Doppler curve 2600 to 600 Hz, up to -100 Hz/s at the middle",
                   [](SignalParams& p, std::mt19937&, const Seconds&) {
                       p.toneHz = 1600;
                       p.dopplerSwingHz = 2000;
                       p.dopplerSeconds = 10;
                   }});
    all.push_back({"tonesteps", "two transmissions, the second 30-50 Hz up or down",
                   [](SignalParams& p, std::mt19937& random, const Seconds&) {
                       p.toneStepHz = (random() % 2 ? 1 : -1) * (30 + static_cast<double>(random() % 21));
                   },
                   2});
    for (const double spacing : {10.0, 15.0}) {
        char name[32];
        std::snprintf(name, sizeof name, "farnsworth20/%.0f", spacing);
        char what[64];
        std::snprintf(what, sizeof what, "characters at 20 WPM, spaced as %.0f WPM", spacing);
        all.push_back({name, what, [=](SignalParams& p, std::mt19937&, const Seconds&) {
                           p.wpm = 20;
                           p.spacingWpm = spacing;
                       }});
    }
    for (const double weight : {0.4, -0.4}) {
        char name[32];
        std::snprintf(name, sizeof name, "weight%+.1f", weight);
        char what[64];
        std::snprintf(what, sizeof what, "marks %+.1f dots, gaps %+.1f", weight, -weight);
        all.push_back({name, what, [=](SignalParams& p, std::mt19937&, const Seconds&) { p.weight = weight; }});
    }
    const auto hand = [](SignalParams& p, std::mt19937&, const Seconds&) {
        p.jitter = 0.10;
        p.dashRatio = 3.5;
        p.weight = 0.15;
        p.speedWander = 0.03;
    };
    all.push_back({"hand", "jitter 0.10, dashes 3.5, weight +0.15, speed wander 3 %", hand});
    all.push_back({"hand-clean", "the same without noise", hand, 1, true});
    all.push_back({"agc", "a pumping AGC alone", [](SignalParams& p, std::mt19937&, const Seconds&) { p.agc = true; }});
    all.push_back({"clicks", "2 clicks a second, AGC", [](SignalParams& p, std::mt19937&, const Seconds&) {
                       p.clicksPerSecond = 2;
                       p.agc = true;
                   }});
    all.push_back({"crashes-noagc", "0.3 static crashes a second, no AGC",
                   [](SignalParams& p, std::mt19937&, const Seconds&) { p.crashesPerSecond = 0.3; }});
    all.push_back({"crashes", "2 clicks and 0.3 static crashes a second, AGC",
                   [](SignalParams& p, std::mt19937&, const Seconds&) {
                       p.clicksPerSecond = 2;
                       p.crashesPerSecond = 0.3;
                       p.agc = true;
                   }});
    // Fading, each of mean power 1, so the SNR is the transmission's average.
    for (const auto& [depth, hz] : {std::pair{10.0, 0.5}, std::pair{20.0, 1.0}, std::pair{20.0, 0.2}}) {
        char name[32];
        std::snprintf(name, sizeof name, "spin%.0f/%g", depth, hz);
        char what[80];
        std::snprintf(what, sizeof what, "spin fading, the gain swinging %.0f dB %g times a second", depth, hz);
        all.push_back({name, what, [=](SignalParams& p, std::mt19937&, const Seconds&) {
                           p.spinDepthDb = depth;
                           p.spinHz = hz;
                       }});
    }
    for (const double hz : {0.1, 0.5, 1.0}) {
        char name[32];
        std::snprintf(name, sizeof name, "rayleigh%g", hz);
        char what[96];
        std::snprintf(what, sizeof what, "Rayleigh fading, %g Hz Doppler spread (QSB, fades to -20 dB and below)", hz);
        all.push_back({name, what, [=](SignalParams& p, std::mt19937&, const Seconds&) { p.rayleighHz = hz; }});
    }
    for (const double hz : {10.0, 20.0, 30.0}) {
        char name[32];
        std::snprintf(name, sizeof name, "flutter%.0f", hz);
        char what[80];
        std::snprintf(what, sizeof what, "polar flutter: Rayleigh fading spread %.0f Hz", hz);
        all.push_back({name, what, [=](SignalParams& p, std::mt19937&, const Seconds&) { p.rayleighHz = hz; }});
    }
    for (const double delay : {5.0, 0.5}) {
        char name[32];
        std::snprintf(name, sizeof name, "twobeacons200/%g", delay);
        char what[96];
        std::snprintf(what, sizeof what, "a second beacon 200 Hz above at the same level, %g s later (overlapping)",
                      delay);
        Condition two{name, what, [=](SignalParams& p, std::mt19937&, const Seconds&) {
                          p.secondOffsetHz = 200;
                          p.secondDelaySeconds = delay;
                      }};
        two.secondBeacon = true;
        all.push_back(two);
    }
    all.push_back({"zerolead", "3 s of digital silence, then 2 s of noise before the beacon",
                   [](SignalParams& p, std::mt19937&, const Seconds&) {
                       p.silenceFirstSeconds = 3;
                       p.leadIn = 2;
                   }});
    all.push_back({"lsblead", "3 s of +-1 LSB, then 2 s of noise before the beacon",
                   [](SignalParams& p, std::mt19937&, const Seconds&) {
                       p.silenceFirstSeconds = 3;
                       p.silenceLsb = true;
                       p.leadIn = 2;
                   }});
    // Two-path HF channels (Watterson's model): the frequency spread and the second path's delay of the test
    // conditions of CCIR 520 and ITU-R F.1487, both paths of the same mean power.
    for (const auto& [name, spread, delay, standard] :
         {std::tuple{"ccir-good", 0.1, 0.5, "CCIR good"}, std::tuple{"ccir-moderate", 0.5, 1.0, "CCIR moderate"},
          std::tuple{"ccir-poor", 1.0, 2.0, "CCIR poor"}, std::tuple{"ccir-flutter", 10.0, 0.5, "CCIR flutter"},
          std::tuple{"itu-mid-quiet", 0.1, 0.5, "F.1487 mid-latitude quiet"},
          std::tuple{"itu-mid-moderate", 0.5, 1.0, "F.1487 mid-latitude moderate"},
          std::tuple{"itu-mid-disturbed", 1.0, 2.0, "F.1487 mid-latitude disturbed"},
          std::tuple{"itu-low-disturbed", 10.0, 6.0, "F.1487 low-latitude disturbed"},
          std::tuple{"itu-high-disturbed", 30.0, 7.0, "F.1487 high-latitude disturbed"}}) {
        char what[96];
        std::snprintf(what, sizeof what, "two paths, %g Hz spread, the second %g ms later (%s)", spread, delay,
                      standard);
        all.push_back({name, what, [=](SignalParams& p, std::mt19937&, const Seconds&) {
                           p.wattersonSpreadHz = spread;
                           p.wattersonDelayMs = delay;
                       }});
    }
    // A tumbling satellite's spin fading, two nulls a revolution.
    for (const auto& [depth, revolution] :
         {std::pair{10.0, 3.0}, std::pair{20.0, 6.0}, std::pair{20.0, 3.0}, std::pair{10.0, 8.0}}) {
        char name[32];
        std::snprintf(name, sizeof name, "spin%.0f/rev%g", depth, revolution);
        char what[96];
        std::snprintf(what, sizeof what, "spin fading %.0f dB deep, two nulls a revolution of %g s (one every %g s)",
                      depth, revolution, revolution / 2);
        all.push_back({name, what, [=](SignalParams& p, std::mt19937&, const Seconds&) {
                           p.spinDepthDb = depth;
                           p.spinHz = 2 / revolution;
                       }});
    }
    all.push_back({"rayleigh0.5floor10", "Rayleigh fading, 0.5 Hz Doppler spread, no fade below -10 dB",
                   [](SignalParams& p, std::mt19937&, const Seconds&) {
                       p.rayleighHz = 0.5;
                       p.rayleighFloorDb = -10;
                   }});
    // An unsteady transmitter: the tone moving every 0.25 s, and its centre jumping now and then.
    for (const double rms : {2.0, 4.0, 8.0}) {
        char name[32];
        std::snprintf(name, sizeof name, "wander%.0f", rms);
        char what[80];
        std::snprintf(what, sizeof what, "the tone moving every 0.25 s, %.0f Hz rms about its centre", rms);
        all.push_back({name, what, [=](SignalParams& p, std::mt19937&, const Seconds&) {
                           p.wanderHzRms = rms;
                           p.wanderStepSeconds = 0.25;
                       }});
    }
    all.push_back({"wander8+jumps", "the same at 8 Hz rms, and 4 jumps a minute of 15-35 Hz (within 40 Hz)",
                   [](SignalParams& p, std::mt19937&, const Seconds&) {
                       p.wanderHzRms = 8;
                       p.wanderStepSeconds = 0.25;
                       p.jumpsPerMinute = 4;
                       p.jumpMinHz = 15;
                       p.jumpMaxHz = 35;
                   }});
    // A pass inside the transmission: doppler100's curve with slow QSB.
    all.push_back({"pass-qsb", "Doppler curve 2600 to 600 Hz (up to -100 Hz/s), Rayleigh fading 0.5 Hz",
                   [](SignalParams& p, std::mt19937&, const Seconds&) {
                       p.toneHz = 1600;
                       p.dopplerSwingHz = 2000;
                       p.dopplerSeconds = 10;
                       p.rayleighHz = 0.5;
                   }});
    return all;
}

struct Point {
    std::size_t frames = 0, exact = 0, found = 0, falseFrames = 0, flagged = 0;
    double audio = 0, decodeSeconds = 0;
    std::vector<std::size_t> exactAlone;  // with several receivers: frames each decoded exactly alone
};

Point runPoint(const Condition& condition, double snr, int seeds, bool showFailures)
{
    const double speeds[] = {15, 20, 25};
    const double tones[] = {500, 800, 1100};
    Point point;
    for (int seed = firstSeed; seed < firstSeed + seeds; ++seed)
        for (int s = 0; s < 3; ++s) {
            // The same transmissions and noise for every condition, so that conditions compare pair by pair.
            std::mt19937 random(static_cast<std::uint32_t>(seed * 1000 + static_cast<int>(snr) * 7 + s * 131 + 5));
            std::vector<std::string> frames(static_cast<std::size_t>(condition.transmissions));
            std::string sent;
            for (std::string& frame : frames) {
                if (!sent.empty()) sent += '\n';
                sent += randomTransmission(random, frame);
            }
            SignalParams p;
            p.wpm = speeds[s];
            p.toneHz = tones[(seed + s) % 3];
            p.snrDb = snr;
            p.jitter = 0.05;
            p.seed = static_cast<std::uint32_t>(random());
            if (condition.secondBeacon) {
                frames.emplace_back();
                p.secondText = randomTransmission(random, frames.back());
            }
            std::mt19937 conditionRandom(p.seed ^ 0x9e3779b9u);
            const Seconds seconds = [&] {
                SignalParams timing = p;
                timing.snrDb = clean;
                return static_cast<double>(synthesize(sent, timing).size()) / p.sampleRate;
            };
            condition.apply(p, conditionRandom, seconds);
            const Heard heard = decodeReceivers(sent, p);
            const Decoded& decoded = heard.combined;
            point.decodeSeconds += decoded.seconds;
            point.audio += heard.audio;
            const FrameTally tally = tallyFrames(decoded.text, frames);
            point.exactAlone.resize(heard.alone.size());
            if (receivers > 1)
                for (std::size_t r = 0; r < heard.alone.size(); ++r)
                    point.exactAlone[r] += tallyFrames(heard.alone[r].text, frames).exact;
            point.frames += frames.size();
            point.exact += tally.exact;
            point.found += tally.found;
            point.falseFrames += tally.falseFrames;
            point.flagged += tally.flagged;
            if (showFailures && (tally.exact < frames.size() || tally.falseFrames > 0)) {
                std::printf("  %s %.0f dB %2.0f WPM %4.0f Hz: sent", condition.name.c_str(), snr, p.wpm, p.toneHz);
                for (const std::string& frame : frames) std::printf(" %s", frame.c_str());
                std::printf("\n  %*s%s\n", static_cast<int>(condition.name.size()) + 21, "got ", decoded.text.c_str());
                for (const std::string& line : tally.falseLines) std::printf("  false frame %s\n", line.c_str());
                if (receivers > 1)
                    for (std::size_t r = 0; r < heard.alone.size(); ++r)
                        std::printf("  receiver %zu alone got %s\n", r + 1, heard.alone[r].text.c_str());
            }
        }
    return point;
}

struct PassResult {
    std::size_t frames = 0, exact = 0, found = 0, falseFrames = 0, flagged = 0;
    double audio = 0, decodeSeconds = 0;
};

// A 30-minute pass: a transmission a minute at 20 WPM, SNR from -9 dB up to +11 dB and down again, the tone
// from 1000 Hz down to 600 Hz along the Doppler curve, drifting with it.
PassResult runPass(int seed, bool showFailures)
{
    std::mt19937 random(static_cast<std::uint32_t>(seed * 7919 + 3));
    std::vector<std::string> texts(30), frames(30);
    for (std::size_t i = 0; i < texts.size(); ++i) texts[i] = randomTransmission(random, frames[i]);
    PassParams pp;
    pp.signal.wpm = 20;
    pp.signal.jitter = 0.05;
    pp.signal.seed = static_cast<std::uint32_t>(random());
    pp.dopplerDrift = true;
    const Pass pass = synthesizePass(texts, pp);
    const Decoded decoded = decodeText(pass.samples, pp.signal.sampleRate, 0);
    const FrameTally tally = tallyFrames(decoded.text, frames);
    if (showFailures) {
        std::printf("  pass %d: got\n%s\n", seed, decoded.text.c_str());
        for (const std::string& line : tally.falseLines) std::printf("  false frame %s\n", line.c_str());
    }
    return {frames.size(),     tally.exact,   tally.found,
            tally.falseFrames, tally.flagged, static_cast<double>(pass.samples.size()) / pp.signal.sampleRate,
            decoded.seconds};
}

// Cuts a list at its commas and drops empty parts: "white,,pass" gives "white" and "pass", and an
// empty list gives nothing. Used for condition names and for SNR values.
std::vector<std::string> split(const std::string& list)
{
    std::vector<std::string> parts;
    std::size_t begin = 0;
    while (begin <= list.size()) {
        const std::size_t end = std::min(list.find(',', begin), list.size());
        if (end > begin) parts.push_back(list.substr(begin, end - begin));
        begin = end + 1;
    }
    return parts;
}

// An SNR of 100 or more is shown as "clean". Others lose their fraction, so 6.5 is labelled 6
// though it runs at 6.5.
std::string snrLabel(double snr)
{
    return snr >= clean ? "clean" : std::to_string(static_cast<int>(snr));
}

// An empty whole gives 0 rather than a division by zero.
double percent(std::size_t part, std::size_t whole)
{
    return whole == 0 ? 0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

int conditionTable(const std::string& names, int seeds, std::vector<double> snrs, int highest, int lowest,
                   bool markdown, bool showFailures)
{
    const std::vector<Condition> known = conditions();
    if (names == "list") {
        for (const Condition& c : known) std::printf("%-20s %s\n", c.name.c_str(), c.what.c_str());
        std::printf("%-20s %s\n", "pass", "a 30-minute pass, a frame a minute, -9 to +11 dB, Doppler 1000 to 600 Hz");
        std::printf(
            "\nEach point: frames sent, exact, found (exact or flagged) and false; --seeds N sends 3 N "
            "transmissions a point (N = 4 unless told), 2 passes at most;\n"
            "--first-seed K draws them from seed K on (1 unless told; above 4, transmissions the decoder was not tuned "
            "on).\n");
        return 0;
    }
    std::vector<const Condition*> chosen;
    bool pass = names == "all";
    if (names == "all") {
        for (const Condition& c : known) chosen.push_back(&c);
    } else {
        for (const std::string& name : split(names)) {
            if (name == "pass") {
                pass = true;
                continue;
            }
            const auto c = std::find_if(known.begin(), known.end(), [&](const Condition& k) { return k.name == name; });
            if (c == known.end()) {
                std::fprintf(stderr, "morse_bench: no condition %s (--conditions list names them)\n", name.c_str());
                return 2;
            }
            chosen.push_back(&*c);
        }
    }
    std::erase_if(snrs, [&](double snr) { return snr > highest || snr < lowest; });

    const auto started = std::chrono::steady_clock::now();
    if (markdown) {
        std::printf(
            "Frames decoded exactly / found (exact or flagged), %% (false frames), %d transmissions a point:\n\n"
            "| condition |",
            3 * seeds);
        for (const double snr : snrs) std::printf(" %s dB |", snrLabel(snr).c_str());
        std::printf(" x real time |\n|---|");
        for (std::size_t i = 0; i <= snrs.size(); ++i) std::printf("---:|");
        std::printf("\n");
    } else {
        std::printf("%-20s %6s %6s %12s %12s %12s %14s %12s\n", "condition", "SNR dB", "frames", "frames exact",
                    "frames found", "false frames", "flagged frames", "x real time");
    }
    double allAudio = 0, allDecode = 0;
    for (const Condition* condition : chosen) {
        const std::vector<double> points = condition->withoutNoise ? std::vector<double>{clean} : snrs;
        double audio = 0, decodeSeconds = 0;
        if (markdown) std::printf("| %s |", condition->name.c_str());
        for (const double snr : snrs) {
            if (condition->withoutNoise && snr != snrs.front()) {
                if (markdown) std::printf(" |");
                continue;
            }
            const Point point = runPoint(*condition, condition->withoutNoise ? clean : snr, seeds, showFailures);
            audio += point.audio;
            decodeSeconds += point.decodeSeconds;
            std::string alone;
            for (const std::size_t exact : point.exactAlone)
                if (receivers > 1) alone += (alone.empty() ? " [alone " : "/") + std::to_string(exact);
            if (!alone.empty()) alone += " of " + std::to_string(point.frames) + "]";
            if (markdown) {
                std::printf(" %s%.0f/%.0f (%zu)%s |", condition->withoutNoise ? "clean: " : "",
                            percent(point.exact, point.frames), percent(point.found, point.frames), point.falseFrames,
                            alone.c_str());
            } else {
                std::printf("%-20s %6s %6zu %11.1f%% %11.1f%% %12zu %14zu %12.0f\n", condition->name.c_str(),
                            snrLabel(condition->withoutNoise ? clean : snr).c_str(), point.frames,
                            percent(point.exact, point.frames), percent(point.found, point.frames), point.falseFrames,
                            point.flagged, point.audio / point.decodeSeconds);
            }
            std::fflush(stdout);
        }
        if (markdown) std::printf(" %.0f |\n", audio / decodeSeconds);
        allAudio += audio;
        allDecode += decodeSeconds;
    }
    if (pass) {
        const int passes = std::min(seeds, 2);
        for (int seed = firstSeed; seed < firstSeed + passes; ++seed) {
            const PassResult r = runPass(seed, showFailures);
            allAudio += r.audio;
            allDecode += r.decodeSeconds;
            if (markdown)
                std::printf(
                    "\n30-minute pass %d: %zu/%zu frames exact, %zu found, %zu false, %zu flagged, %.0f x real time\n",
                    seed, r.exact, r.frames, r.found, r.falseFrames, r.flagged, r.audio / r.decodeSeconds);
            else
                std::printf("%-20s %6s %6zu %9zu/%zu %9zu/%zu %12zu %14zu %12.0f\n",
                            ("pass " + std::to_string(seed)).c_str(), "-9..11", r.frames, r.exact, r.frames, r.found,
                            r.frames, r.falseFrames, r.flagged, r.audio / r.decodeSeconds);
        }
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%sall: %.0f s of audio decoded at %.0f times real time; the run took %.0f s\n", markdown ? "\n" : "",
                allAudio, allAudio / allDecode, wall);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    int seeds = argc > 1 && argv[1][0] >= '0' && argv[1][0] <= '9' ? std::max(1, std::atoi(argv[1])) : 4;
    bool showFailures = false, markdown = false;
    bool snrGiven = false;
    int highest = 10, lowest = -12;
    std::string names;
    std::vector<double> snrs = {10, 6, 0, -6, -9};
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--show-failures") showFailures = true;
        if (option == "--markdown") markdown = true;
        if (option == "--tone") givenTone = true;
        if (option == "--apart") combineAudio = false;
        if (option == "--receivers" && i + 1 < argc) receivers = std::clamp(std::atoi(argv[++i]), 1, 8);
        if (option == "--snr" && i + 2 < argc) {
            highest = std::atoi(argv[i + 1]);
            lowest = std::atoi(argv[i + 2]);
            snrGiven = true;
            i += 2;
        }
        if (option == "--seeds" && i + 1 < argc) seeds = std::max(1, std::atoi(argv[++i]));
        if (option == "--first-seed" && i + 1 < argc) firstSeed = std::max(1, std::atoi(argv[++i]));
        if (option == "--conditions" && i + 1 < argc) names = argv[++i];
        if (option == "--snr-list" && i + 1 < argc) {
            snrs.clear();
            for (const std::string& snr : split(argv[++i])) snrs.push_back(std::atof(snr.c_str()));
        }
    }
    if (names.empty()) {
        whiteNoiseTable(seeds, highest, lowest, showFailures);
        return 0;
    }
    if (!snrGiven) highest = 1000, lowest = -1000;
    return conditionTable(names, seeds, snrs, highest, lowest, markdown, showFailures);
}
