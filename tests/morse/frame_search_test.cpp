// The frame search on its own: a transmission given as the tone mixed down, hop by hop, with the tone left a
// little off (what a tone follower leaves in noise) and with a sender's own timing, no audio in between.
#include <gtest/gtest.h>

#include "case_name.h"

#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frame_search.h"
#include "itu_morse.h"

namespace qualt1::morse {
namespace {

using qualt1::test::PrintTo;

constexpr double dotHops = 24;  // 25 WPM at 2 ms a hop
constexpr double hopSeconds = 0.002;
const std::string sent = "HI HI DE QUALT1 B10 VE 64 EB 4A AT TB UV 6E EE B4 VV AA XX";
const std::string frame = "B10VE64EB4AATTBUV6EEEB4VVAAXX";
constexpr double seconds = 25.2;  // how long the transmission lasts, pauses before and after included

// How a sender keys one character of the text otherwise than a keyer: the gap before its last element, in dots,
// and that element's length as a share of a keyer's. Every other mark and gap is a keyer's.
struct Keying {
    double lastGapOf = 1;
    std::size_t character = std::string::npos;  // which character of the text (blanks counted)
    double lastMarkOf = 1;
    double weight = 0;  // a keyer's weight: every mark this many dots longer, every gap as much shorter
    double letterGap = test::ituLetterGapDots, wordGap = test::ituWordGapDots;  // Farnsworth spacing stretches both
};

// The transmission as hops: the tone (amplitude 1) where the key is down, its phase turning at offsetHz plus
// slopeHzPerSecond for each second from the start, and complex noise of the given power in each hop.
std::vector<std::complex<double>> hops(const Keying& keying, double offsetHz, double slopeHzPerSecond, double noise,
                                       std::uint32_t seed, const std::string& text = sent)
{
    std::vector<bool> down;
    const auto key = [&](bool on, double dots) {
        for (int i = 0; i < static_cast<int>(std::lround(dots * dotHops)); ++i) down.push_back(on);
    };
    key(false, 10);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ' ') {
            key(false, keying.wordGap - keying.letterGap);
            continue;
        }
        const std::string_view code = test::ituCode(text[i]);
        for (std::size_t e = 0; e < code.size(); ++e) {
            const bool last = e + 1 == code.size() && i == keying.character;
            if (e > 0) key(false, (last ? keying.lastGapOf : 1) - keying.weight);
            key(true, (code[e] == '.' ? 1 : 3) * (last ? keying.lastMarkOf : 1) + keying.weight);
        }
        key(false, keying.letterGap - keying.weight);
    }
    key(false, 20);
    std::mt19937 random(seed);
    std::normal_distribution<double> gauss(0, std::sqrt(noise / 2));
    std::vector<std::complex<double>> out;
    double phase = 0.3;
    for (std::size_t h = 0; h < down.size(); ++h) {
        const double t = static_cast<double>(h) * hopSeconds;
        phase += 2 * std::numbers::pi * (offsetHz + slopeHzPerSecond * t) * hopSeconds;
        out.push_back((down[h] ? std::polar(1.0, phase) : 0.0) + std::complex<double>(gauss(random), gauss(random)));
    }
    return out;
}

// A dot's time holds 24 times the noise power of a hop: some 14 dB, where a frame is read only if the sums
// over each dot's time keep the tone's phase.
struct OffsetCase {
    const char* name;
    double offsetHz;
    double slopeHzPerSecond;
};

class ToneLeftOffTest : public testing::TestWithParam<OffsetCase> {};

TEST_P(ToneLeftOffTest, FrameIsReadExactly)
{
    const OffsetCase& c = GetParam();
    for (const std::uint32_t seed : {1u, 2u, 3u}) {
        const Transmission transmission(hops({}, c.offsetHz, c.slopeHzPerSecond, 1.0, seed), dotHops);
        const std::vector<FoundFrame> found = transmission.findFrames();
        ASSERT_EQ(found.size(), 1u) << "seed " << seed;
        EXPECT_EQ(found[0].text, frame) << "seed " << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(Offsets, ToneLeftOffTest,
                         testing::Values(OffsetCase{"OnTheTone", 0, 0}, OffsetCase{"TwelveHertzOff", 12, 0},
                                         OffsetCase{"TwelveHertzBelow", -12, 0},
                                         // From 14 Hz below to 14 Hz above over the transmission.
                                         OffsetCase{"Wandering", -14, 28 / seconds}),
                         qualt1::test::CaseName());

// A sender who keys one character otherwise than a keyer would: the frame's exact timing then fits another
// character better there, yet the keying heard must not be read as that other character.
struct TimingCase {
    const char* name;
    Keying keying;
};

class SendersTimingTest : public testing::TestWithParam<TimingCase> {};

TEST_P(SendersTimingTest, OddlyKeyedCharacterIsReadOrFlaggedNeverMisread)
{
    // Clean (the noise 20 dB below the tone in a hop), and at some 17 and 14 dB in a dot's time.
    for (const double noise : {0.01, 0.5, 1.0}) {
        const Transmission transmission(hops(GetParam().keying, 0, 0, noise, 7), dotHops);
        for (const FoundFrame& found : transmission.findFrames())
            for (std::size_t i = 0; i + 2 < frame.size(); ++i) {
                if (found.text[i] != '?') {
                    EXPECT_EQ(found.text[i], frame[i]) << "place " << i << " of " << found.text << ", noise " << noise;
                }
            }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fists, SendersTimingTest,
    testing::Values(
        // The last dot of "6" (-....) half a dot long, or a dot late: the keyer's timing reads "B" (-...) and
        // then a dot where the gap should be.
        TimingCase{"LastDotOfSixClipped", {1, sent.find("64"), 0.5}},
        TimingCase{"LastDotOfSixLate", {2, sent.find("64"), 1}},
        // The dash of "V" (...-) early and short: the keyer's timing reads "U" (..-), its dash over the last dot.
        TimingCase{"DashOfVeEarlyAndShort", {0.5, sent.find("VE"), 0.8}},
        // The dash of "4" (....-) a dot late.
        TimingCase{"DashOfFourLate", {2, sent.find("4A"), 1}}),
    qualt1::test::CaseName());

// A keyer's weight, as measured from the keying, read into the frame's: otherwise, in noise, the closing pair's
// 6 (-....) comes out as Z (--..) or C (-.-.), V (...-) as W (.--) and 4 (....-) as X (-..-).
class KeyersWeightTest : public testing::TestWithParam<double> {};

TEST_P(KeyersWeightTest, FrameIsReadExactly)
{
    const double weight = GetParam();
    const std::string text = "HI HI DE QUALT1 B10 VE 64 EB 4A AT TB UV 6E EE B4 VV AA 64";
    for (const std::uint32_t seed : {1u, 2u, 3u}) {
        const Transmission transmission(hops({.weight = weight}, 0, 0, 0.5, seed, text), dotHops, weight);
        const std::vector<FoundFrame> found = transmission.findFrames();
        ASSERT_EQ(found.size(), 1u) << "seed " << seed;
        EXPECT_EQ(found[0].text, "B10VE64EB4AATTBUV6EEEB4VVAA64") << "seed " << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(Weights, KeyersWeightTest, testing::Values(0.4, -0.4, 0.3));

// Farnsworth spacing: letters at the character speed, the gaps between them stretched to a slower overall speed.
// The letter reader measures the letter gap only roughly (a third of a dot off at 20 WPM and 10 overall), and in a
// fade or noise it may measure a keyer's gaps as stretched: either way the frame is read exactly.
struct SpacingCase {
    const char* name;
    double letterGap, wordGap;  // as sent, in dots
    double measured;            // the letter gap as measured
};

class FarnsworthSpacingTest : public testing::TestWithParam<SpacingCase> {};

TEST_P(FarnsworthSpacingTest, FrameIsReadExactly)
{
    const SpacingCase& c = GetParam();
    for (const std::uint32_t seed : {1u, 2u}) {
        const Transmission transmission(hops({.letterGap = c.letterGap, .wordGap = c.wordGap}, 0, 0, 1.0, seed),
                                        dotHops, 0, c.measured);
        const std::vector<FoundFrame> found = transmission.findFrames();
        ASSERT_EQ(found.size(), 1u) << "seed " << seed;
        EXPECT_EQ(found[0].text, frame) << "seed " << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(Spacings, FarnsworthSpacingTest,
                         testing::Values(SpacingCase{"TwentyAtFifteen", 5.6, 13.1, 5.6},
                                         SpacingCase{"TwentyAtTen", 10.9, 25.4, 10.9},
                                         SpacingCase{"TwentyAtTenMeasuredShort", 10.9, 25.4, 10.5},
                                         SpacingCase{"TwentyAtTenMeasuredLong", 10.9, 25.4, 11.3},
                                         SpacingCase{"KeyersGapsMeasuredStretched", 3, 7, 6}),
                         qualt1::test::CaseName());

// A word read by itself, after a receiver's AGC turned the tone down for a moment (a static crash): the letter
// reader, going by the level, loses a faint mark at the word's edge and reads V (...-) as U (..-), or 6 (-....) as B
// (-...). The gap next to the word then holds a steady tone, however faint, and the letter at that edge is in
// doubt; a clean gap or the noise of a crash in it puts nothing in doubt.
struct EdgeCase {
    const char* name;
    std::string_view word;
    double wordStart;           // in dots; the word itself keyed as a keyer does, the letter before it ends at 13
    double faintAt;             // where a dot's time of tone a quarter as loud as the marks is keyed, or -1
    double crashAt;             // where three dots of noise a hundred times the tone's power fall, or -1
    std::vector<bool> flagged;  // which letters of the word are expected in doubt
};

class WordEdgeTest : public testing::TestWithParam<EdgeCase> {};

TEST_P(WordEdgeTest, FaintMarkNextToTheWordPutsItsLetterInDoubt)
{
    const EdgeCase& c = GetParam();
    // T before the word, T a word gap after it.
    std::vector<std::pair<double, double>> marks{{10, 13}};
    double at = c.wordStart;
    for (std::size_t i = 0; i < c.word.size(); ++i) {
        if (i > 0) at += test::ituLetterGapDots - 1;
        for (const char element : test::ituCode(c.word[i])) {
            const double length = element == '.' ? 1 : 3;
            marks.emplace_back(at, at + length);
            at += length + 1;
        }
    }
    const double wordEnd = at - 1, nextStart = wordEnd + test::ituWordGapDots;
    marks.emplace_back(nextStart, nextStart + 3);
    const double total = nextStart + 20;
    for (const std::uint32_t seed : {1u, 2u, 3u}) {
        std::mt19937 random(seed);
        std::normal_distribution<double> gauss(0, std::sqrt(0.01 / 2));  // 20 dB below the tone in a hop
        std::vector<std::complex<double>> out;
        for (int h = 0; h < static_cast<int>(total * dotHops); ++h) {
            const double dot = h / dotHops;
            double amplitude = 0;
            for (const auto& [from, to] : marks)
                if (dot >= from && dot < to) amplitude = 1;
            if (c.faintAt >= 0 && dot >= c.faintAt && dot < c.faintAt + 1) amplitude = 0.25;
            const double spread = c.crashAt >= 0 && dot >= c.crashAt && dot < c.crashAt + 3 ? 10 : 1;
            out.push_back(std::polar(amplitude, 0.4 + 0.01 * h) +
                          spread * std::complex<double>(gauss(random), gauss(random)));
        }
        const Transmission transmission(out, dotHops);
        const std::vector<bool> flagged = transmission.contradicted(c.word, 13 * dotHops, c.wordStart * dotHops,
                                                                    wordEnd * dotHops, nextStart * dotHops);
        EXPECT_EQ(flagged, c.flagged) << "seed " << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(Edges, WordEdgeTest,
                         testing::Values(
                             // V's first dot faint, two dots before the U read.
                             EdgeCase{"FirstDotOfVeFaint", "UB", 22, 20, -1, {true, false}},
                             EdgeCase{"CleanGapBefore", "UB", 20, -1, -1, {false, false}},
                             // 6's last dot faint, two dots after the B read.
                             EdgeCase{"LastDotOfSixFaint", "TB", 20, 37, -1, {false, true}},
                             EdgeCase{"CleanGapAfter", "TB", 20, -1, -1, {false, false}},
                             // A crash in the gaps either side is noise, not a mark.
                             EdgeCase{"CrashBefore", "UB", 20, -1, 15, {false, false}},
                             EdgeCase{"CrashAfter", "TB", 20, -1, 38, {false, false}}),
                         qualt1::test::CaseName());

}  // namespace
}  // namespace qualt1::morse
