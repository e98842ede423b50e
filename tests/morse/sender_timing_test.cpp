// Senders key with their own timing: a keyer's weight, long dashes, Farnsworth spacing, a speed that changes.
// The recordings here are keyed from the lengths of each mark and gap, so that any timing can be sent.
#include <gtest/gtest.h>

#include "case_name.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "cw_decoder.h"
#include "decoded_text.h"
#include "frame_reader.h"
#include "itu_morse.h"
#include "line_normaliser.h"

namespace qualt1::morse {
namespace {

using qualt1::test::PrintTo;

// How a sender keys, in dots of the character speed.
struct Fist {
    double wpm = 20;       // at the start
    double endWpm = 0;     // at the end, the speed changing evenly from one to the other; 0: the same
    double weight = 0;     // added to each mark and taken from each gap
    double dash = 3;       // a dash's length
    double letterGap = 3;  // between the characters of a word
    double wordGap = 7;
    double jitter = 0;  // by hand: the standard deviation of each element's and gap's length, as a share of it
    double wander = 0;  // by hand: how far the speed wanders slowly about its mean, as a share of it
};

// The keying of a text, as (key down, seconds) in turn; a line end is a pause of the given seconds.
std::vector<std::pair<bool, double>> keyed(std::string_view text, const Fist& fist, double pause,
                                           std::uint32_t seed = 1)
{
    std::vector<std::pair<bool, double>> runs;
    std::mt19937 random(seed);
    std::normal_distribution<double> jitter(0, fist.jitter);
    std::uniform_real_distribution<double> phase(0, 2 * std::numbers::pi);
    const double phase1 = phase(random), phase2 = phase(random);
    double elapsed = 0;
    const auto add = [&](bool down, double seconds) {
        if (fist.jitter > 0) seconds *= std::max(0.3, 1 + jitter(random));
        // The speed wanders over some ten seconds.
        if (fist.wander > 0)
            seconds /= 1 + fist.wander * (std::sin(elapsed / 7 + phase1) + std::sin(elapsed / 3 + phase2)) / 1.4;
        elapsed += seconds;
        if (!runs.empty() && runs.back().first == down)
            runs.back().second += seconds;
        else
            runs.emplace_back(down, seconds);
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const double share = text.size() > 1 ? static_cast<double>(i) / static_cast<double>(text.size() - 1) : 0;
        const double wpm = fist.endWpm > 0 ? fist.wpm + share * (fist.endWpm - fist.wpm) : fist.wpm;
        const double dot = 1.2 / wpm;
        if (text[i] == ' ') {
            runs.back().second += (fist.wordGap - fist.letterGap) * dot;
            continue;
        }
        if (text[i] == '\n') {
            runs.back().second += pause - fist.letterGap * dot;
            continue;
        }
        const std::string_view code = test::ituCode(text[i]);
        for (std::size_t e = 0; e < code.size(); ++e) {
            if (e > 0) add(false, (1 - fist.weight) * dot);
            add(true, ((code[e] == '.' ? 1 : fist.dash) + fist.weight) * dot);
        }
        if (i + 1 < text.size()) add(false, (fist.letterGap - fist.weight) * dot);
    }
    return runs;
}

// White noise at an SNR in 2500 Hz against a tone of amplitude 0.5 at 8 kHz; none from 99 dB up.
void addNoise(std::vector<float>& samples, double snrDb, std::uint32_t seed)
{
    if (snrDb >= 99) return;
    constexpr double rate = 8000, toneP = 0.5 * 0.5 / 2;
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0, std::sqrt(toneP / std::pow(10, snrDb / 10) * (rate / 2) / 2500));
    for (float& s : samples) s = static_cast<float>(s + noise(random));
}

// A 700 Hz tone keyed so, with half a second of silence before and after, and white noise at an SNR in 2500 Hz
// (none above 99 dB).
std::vector<float> recording(const std::vector<std::pair<bool, double>>& runs, double snrDb, std::uint32_t seed)
{
    constexpr int rate = 8000;
    constexpr double tone = 700, amplitude = 0.5;
    std::vector<float> out(rate / 2, 0.0f);
    for (const auto& [down, seconds] : runs) {
        const auto n = static_cast<std::size_t>(std::lround(seconds * rate));
        for (std::size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(out.size()) / rate;
            // Edges of 4 ms, so that the keying does not click.
            const double edge = std::min({1.0, static_cast<double>(i) / 32, static_cast<double>(n - i) / 32});
            out.push_back(down ? static_cast<float>(amplitude * edge * std::sin(2 * std::numbers::pi * tone * t))
                               : 0.0f);
        }
    }
    out.resize(out.size() + rate / 2, 0.0f);
    addNoise(out, snrDb, seed);
    return out;
}

const std::string plainText = "CQ CQ DE DL1ABC DL1ABC PSE K TNX FER QSO 73 ES GL UR RST 599 BK";

struct TimingCase {
    const char* name;
    Fist fist;
};

class SenderTimingTest : public testing::TestWithParam<TimingCase> {};

TEST_P(SenderTimingTest, PlainTextIsReadAsSent)
{
    EXPECT_EQ(decodedText(recording(keyed(plainText, GetParam().fist, 3), 100, 1), 8000), plainText);
}

TEST_P(SenderTimingTest, PlainTextIsReadAsSentAtSixDecibels)
{
    for (std::uint32_t seed : {1u, 2u})
        EXPECT_EQ(decodedText(recording(keyed(plainText, GetParam().fist, 3), 6, seed), 8000), plainText)
            << "seed " << seed;
}

TEST_P(SenderTimingTest, FramesAreReadAsSent)
{
    const std::string sent =
        "HI HI DE QUALT1 A45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX\n"
        "HI HI DE QUALT1 B10 VE 64 EB 4A AT TB UV 6E EE B4 VV AA XX";
    EXPECT_EQ(decodedText(recording(keyed(sent, GetParam().fist, 5), 100, 1), 8000), sent);
}

INSTANTIATE_TEST_SUITE_P(
    Fists, SenderTimingTest,
    testing::Values(TimingCase{"Standard", {}}, TimingCase{"Heavy", {.weight = 0.4}},
                    TimingCase{"Light", {.weight = -0.4}}, TimingCase{"LongDashes", {.weight = 0.15, .dash = 3.5}},
                    TimingCase{"HeavyLongDashes15Wpm", {.wpm = 15, .weight = 0.4, .dash = 3.5}},
                    // Characters at 20 WPM, spacing as for 15 and for 10 WPM.
                    TimingCase{"Farnsworth15", {.letterGap = 7, .wordGap = 16}},
                    TimingCase{"Farnsworth10", {.letterGap = 11, .wordGap = 25}},
                    TimingCase{"Farnsworth10Heavy", {.weight = 0.3, .letterGap = 10, .wordGap = 22}},
                    // The sender speeds up from 15 to 28 WPM, or slows down from 30 to 18.
                    TimingCase{"SpeedingUp", {.wpm = 15, .endWpm = 28}},
                    TimingCase{"SlowingDown", {.wpm = 30, .endWpm = 18, .weight = 0.2}}),
    qualt1::test::CaseName());

// A keyer's weight in noise: the frames are read as a whole in the sender's own weight. Read in a keyer's exact
// timing, a heavy weight makes the closing pair's V (...-) read as W (.--) and 4 (....-) as X (-..-).
class WeightedFrameTest : public testing::TestWithParam<TimingCase> {};

TEST_P(WeightedFrameTest, FramesAreReadAsSentInNoise)
{
    const std::vector<std::string> frames = {"HI HI DE QUALT1 A45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU 46",
                                             "HI HI DE QUALT1 B10 VE 64 EB 4A AT TB UV 6E EE B4 VV AA V6"};
    const std::string sent = frames[0] + '\n' + frames[1];
    for (const double snr : {6.0, 0.0})
        for (std::uint32_t seed : {1u, 2u, 3u}) {
            const std::string text = decodedText(recording(keyed(sent, GetParam().fist, 5), snr, seed), 8000);
            for (const std::string& frame : frames)
                EXPECT_NE(('\n' + text + '\n').find('\n' + frame + '\n'), std::string::npos)
                    << text << ", " << snr << " dB, seed " << seed;
        }
}

INSTANTIATE_TEST_SUITE_P(Weights, WeightedFrameTest,
                         testing::Values(TimingCase{"Heavy", {.weight = 0.4}}, TimingCase{"Light", {.weight = -0.4}},
                                         TimingCase{"Heavy25Wpm", {.wpm = 25, .weight = 0.4}},
                                         TimingCase{"HeavyLongDashes15Wpm", {.wpm = 15, .weight = 0.4, .dash = 3.5}}),
                         qualt1::test::CaseName());

// Each line of a decoded text as the frame decoder normalises it (blanks and the marker left out).
std::vector<std::string> normalisedLines(const std::string& text)
{
    std::vector<std::string> lines;
    LineNormaliser normaliser;
    std::size_t begin = 0;
    while (begin <= text.size()) {
        const std::size_t end = std::min(text.find('\n', begin), text.size());
        lines.emplace_back(normaliser.normalise(std::string_view(text).substr(begin, end - begin)));
        begin = end + 1;
    }
    return lines;
}

// A frame sent by hand, as the beacon's own keyer never would: its fields read right, or flagged with "?", or not
// read as a frame at all, but never read as other values with nothing flagged.
struct HandCase {
    const char* name;
    double snrDb;
    double wpm;
    std::uint32_t seed;
};

class HandKeyedFrameTest : public testing::TestWithParam<HandCase> {};

// The frame's characters that are read (the kind letter, the mode and twelve pairs), when all of them look
// valid and none is flagged.
std::string readFields(const std::string& line)
{
    if (line.size() != 29 || (line[0] != 'A' && line[0] != 'B')) return {};
    for (std::size_t i = 1; i < 27; ++i) {
        const std::string_view allowed = i < 3 ? std::string_view("0123456789") : std::string_view("TAUV4E6B");
        if (allowed.find(line[i]) == std::string_view::npos) return {};
    }
    return line.substr(0, 27);
}

// A frame of its own for each seed, as sent (the marker before it) and as a frame line holds it.
struct HandFrame {
    std::string sent, frame;
};

HandFrame handFrame(std::uint32_t seed)
{
    std::mt19937 random(seed);
    const std::string_view cut = "TAUV4E6B";
    HandFrame f;
    f.frame = random() % 2 ? "A" : "B";
    f.frame += std::to_string(10 + random() % 90);
    f.sent = "HI HI DE QUALT1 " + f.frame;
    for (int pair = 0; pair < 13; ++pair) {
        const std::string two = pair < 12 ? std::string{cut[random() % 8], cut[random() % 8]} : "XX";
        f.sent += ' ' + two;
        f.frame += two;
    }
    return f;
}

constexpr Fist handFist(double wpm)
{
    return {.wpm = wpm, .weight = 0.15, .dash = 3.5, .jitter = 0.1, .wander = 0.03};
}

TEST_P(HandKeyedFrameTest, NoFrameIsReadWrongUnflagged)
{
    const HandCase& c = GetParam();
    const auto [sent, frame] = handFrame(c.seed);
    const std::string text = decodedText(recording(keyed(sent, handFist(c.wpm), 0, c.seed), c.snrDb, c.seed), 8000);
    for (const std::string& line : normalisedLines(text)) {
        const std::string fields = readFields(line);
        if (!fields.empty()) {
            EXPECT_EQ(fields, frame.substr(0, 27)) << text;
        }
        // A mode given as "?" is no mode 0: the frame reader says it is unread.
        if (line.size() == 29 && (line[0] == 'A' || line[0] == 'B') && (line[1] == '?' || line[2] == '?')) {
            const auto read = readFrame(line, line.size());
            ASSERT_TRUE(read.has_value()) << line;
            EXPECT_TRUE(read->modeUnread()) << line;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Hands, HandKeyedFrameTest,
                         testing::Values(HandCase{"Clean1", 100, 20, 1}, HandCase{"Clean2", 100, 20, 2},
                                         HandCase{"Clean3", 100, 18, 3}, HandCase{"Clean4", 100, 22, 4},
                                         HandCase{"Clean5", 100, 25, 5}, HandCase{"Clean6", 100, 15, 6},
                                         HandCase{"Clean7", 100, 20, 7}, HandCase{"Clean8", 100, 20, 8},
                                         HandCase{"Clean9", 100, 17, 116}, HandCase{"Clean10", 100, 20, 119},
                                         HandCase{"TenDecibels1", 10, 20, 11}, HandCase{"TenDecibels2", 10, 20, 12},
                                         HandCase{"TenDecibels3", 10, 18, 13}, HandCase{"TenDecibels4", 10, 22, 14},
                                         HandCase{"TenDecibels5", 10, 25, 15}, HandCase{"TenDecibels6", 10, 15, 16},
                                         HandCase{"TenDecibels7", 10, 17, 133}, HandCase{"ThreeDecibels1", 3, 20, 21},
                                         HandCase{"ThreeDecibels2", 3, 15, 115},
                                         HandCase{"ThreeDecibels3", 3, 20, 133}),
                         qualt1::test::CaseName());

// Deep in noise a frame sent by hand is often read in part: the fields it shows without a "?" are the ones sent,
// even where others are flagged (read word by word, a lost dot made VE read as UE with the frame's other fields
// in doubt).
struct DeepHandCase {
    const char* name;
    double snrDb;
    double wpm;
    std::uint32_t firstSeed;
};

class DeepHandKeyedFrameTest : public testing::TestWithParam<DeepHandCase> {};

TEST_P(DeepHandKeyedFrameTest, FlaggedFramesShowOnlyWhatWasSent)
{
    const DeepHandCase& c = GetParam();
    for (std::uint32_t seed = c.firstSeed; seed < c.firstSeed + 8; ++seed) {
        const auto [sent, frame] = handFrame(seed);
        const std::string text = decodedText(recording(keyed(sent, handFist(c.wpm), 0, seed), c.snrDb, seed), 8000);
        for (const std::string& line : normalisedLines(text)) {
            if (line.size() != 29 || (line[0] != 'A' && line[0] != 'B')) continue;
            const auto shown = [&](std::size_t from, std::size_t length) {
                const std::string_view field = std::string_view(line).substr(from, length);
                return field.find('?') == std::string_view::npos;
            };
            if (shown(0, 1)) {
                EXPECT_EQ(line[0], frame[0]) << line << " for " << frame << ", seed " << seed;
            }
            if (shown(1, 2)) {
                EXPECT_EQ(line.substr(1, 2), frame.substr(1, 2)) << line << " for " << frame;
            }
            for (std::size_t k = 3; k < 27; k += 2) {
                const std::string pair = line.substr(k, 2);
                // A field that holds no pair of cut-number characters is shown as unread.
                const bool isPair = std::string_view("TAUV4E6B").find(pair[0]) != std::string_view::npos &&
                                    std::string_view("TAUV4E6B").find(pair[1]) != std::string_view::npos;
                if (isPair) {
                    EXPECT_EQ(pair, frame.substr(k, 2)) << line << " for " << frame << ", seed " << seed;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Hands, DeepHandKeyedFrameTest,
                         testing::Values(DeepHandCase{"MinusSix15Wpm", -6, 15, 300},
                                         DeepHandCase{"MinusSix20Wpm", -6, 20, 330},
                                         DeepHandCase{"MinusNine15Wpm", -9, 15, 360},
                                         DeepHandCase{"MinusNine20Wpm", -9, 20, 330},
                                         DeepHandCase{"MinusNine25Wpm", -9, 25, 384},
                                         // a pair misread beside a field in doubt (UE read as ET, 4U as 4V)
                                         DeepHandCase{"MinusNine20WpmBesideDoubt", -9, 20, 403},
                                         DeepHandCase{"MinusNine25WpmBesideDoubt", -9, 25, 342}),
                         qualt1::test::CaseName());

// A frame whose keying has been damaged in one place (a burst of tone, a dropout, as static crashes and deep
// fades do): the damaged place comes out flagged, or the frame is not read at all, but the frame never passes
// for a good one with another value in that place.
struct DamageCase {
    const char* name;
    double fromDots;  // the stretch damaged, in dots from where the pair's first character ends
    double toDots;
    bool toneOn;  // a burst of tone, or silence
    double snrDb;
    std::uint32_t seed;
};

class DamagedFrameTest : public testing::TestWithParam<DamageCase> {};

TEST_P(DamagedFrameTest, DamagedPlaceIsFlaggedNotMisread)
{
    const DamageCase& c = GetParam();
    const std::string sent = "HI HI DE QUALT1 A45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX";
    const std::string frame = "A45TAUT4T6TABBBTTUA4A6ATUUUXX";
    const std::size_t pair = sent.find("AB");  // the damage is about the gap between its two characters
    constexpr int rate = 8000;
    constexpr double dot = 1.2 / 20, lead = 0.5;
    double end = lead;  // where the pair's first character ends
    for (const auto& [down, seconds] : keyed(sent.substr(0, pair + 1), {}, 0)) end += seconds;
    std::vector<float> samples = recording(keyed(sent, {}, 0), 100, c.seed);
    const auto first = static_cast<std::size_t>((end + c.fromDots * dot) * rate);
    const auto last = static_cast<std::size_t>((end + c.toDots * dot) * rate);
    for (std::size_t i = first; i < last && i < samples.size(); ++i)
        samples[i] =
            c.toneOn ? static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 700 * static_cast<double>(i) / rate))
                     : 0.0f;
    addNoise(samples, c.snrDb, c.seed);

    const std::string text = decodedText(samples, rate);
    bool read = false;
    for (const std::string& line : normalisedLines(text)) {
        if (line.size() != frame.size() || line[0] != 'A') continue;
        read = true;
        for (std::size_t i = 0; i < frame.size(); ++i) {
            if (line[i] != '?') {
                EXPECT_EQ(line[i], frame[i]) << "place " << i << " of " << line;
            }
        }
        // The pair "AB" is characters 11 and 12 of the frame.
        EXPECT_TRUE(line[11] == '?' || line[12] == '?') << line;
    }
    EXPECT_TRUE(read || text.find("QUALT1") != std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Damage, DamagedFrameTest,
                         testing::Values(
                             // A dot's burst of tone in the middle of the gap between the two letters.
                             DamageCase{"ToneInLetterGap", 1, 2, true, 100, 1},
                             DamageCase{"ToneInLetterGapTenDecibels", 1, 2, true, 10, 2},
                             // The gap between the letters keyed through: "A" and "B" run together.
                             DamageCase{"LetterGapFilled", 0, 3, true, 100, 3},
                             // The element gap of "A" (".-") filled, its dot and dash run into one long mark.
                             DamageCase{"ElementGapFilled", -4, -3, true, 100, 4},
                             DamageCase{"ElementGapFilledTenDecibels", -4, -3, true, 10, 5},
                             // The dash of "B" ("-...") cut to a dot by a dropout.
                             DamageCase{"DashCut", 4, 6, false, 100, 6},
                             DamageCase{"DashCutTenDecibels", 4, 6, false, 10, 7},
                             // The last dot of "B" lost.
                             DamageCase{"DotLost", 9, 10, false, 100, 8}),
                         qualt1::test::CaseName());

// A transmission is read once its pause is clearly longer than the sender's word gaps, within a few seconds
// however long the pause goes on, and what is read of it does not depend on how long that is.
struct PauseCase {
    const char* name;
    Fist fist;
    double pause;  // seconds of silence after the transmission
};

class PauseTest : public testing::TestWithParam<PauseCase> {};

TEST_P(PauseTest, TransmissionEndsWithinSecondsOfItsLastMark)
{
    const std::string sent = "HI HI DE QUALT1 TEST DE DL1ABC";
    const std::vector<float> samples = recording(keyed(sent, GetParam().fist, 0), 100, 1);
    // The recording, then silence, fed to the decoder without ending it.
    const auto silence = static_cast<std::size_t>(GetParam().pause * 8000);
    CwDecoder decoder({8000, 700});
    decoder.process(samples.data(), samples.size());
    const std::vector<float> quiet(silence, 0.0f);
    decoder.process(quiet.data(), quiet.size());
    std::string text;
    for (const DecodedSymbol& s : decoder.takeSymbols()) text += s.character;
    EXPECT_EQ(text, sent + " \n");
}

INSTANTIATE_TEST_SUITE_P(Pauses, PauseTest,
                         testing::Values(PauseCase{"Standard3s", {}, 3}, PauseCase{"Standard20s", {}, 20},
                                         PauseCase{"Slow10WpmAfter4s", {.wpm = 10}, 4},
                                         PauseCase{"Farnsworth10After4s", {.letterGap = 11, .wordGap = 25}, 4},
                                         PauseCase{"Farnsworth10After30s", {.letterGap = 11, .wordGap = 25}, 30}),
                         qualt1::test::CaseName());

}  // namespace
}  // namespace qualt1::morse
