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
#include <vector>

#include "frame_search.h"
#include "morse_code.h"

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
            key(false, wordGapDots - letterGapDots);
            continue;
        }
        const std::string_view code = codeOf(text[i]);
        for (std::size_t e = 0; e < code.size(); ++e) {
            const bool last = e + 1 == code.size() && i == keying.character;
            if (e > 0) key(false, (last ? keying.lastGapOf : 1) - keying.weight);
            key(true, (code[e] == '.' ? 1 : 3) * (last ? keying.lastMarkOf : 1) + keying.weight);
        }
        key(false, letterGapDots - keying.weight);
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

}  // namespace
}  // namespace qualt1::morse
