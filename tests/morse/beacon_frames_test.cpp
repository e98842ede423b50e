// Frames read from recordings deep in noise: the decoder reads a frame as a whole, so it gets frames right where
// character-by-character reading fails, flags what it is unsure of instead of guessing, and leaves other text
// alone.
#include <gtest/gtest.h>

#include "case_name.h"

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "decoded_text.h"
#include "line_normaliser.h"
#include "pair_value.h"
#include "signal_generator.h"

namespace qualt1::morse {
namespace {

using qualt1::test::PrintTo;

// The lines of a decoded text that hold a frame once normalised (29 characters, a kind letter first).
std::vector<std::string> frameLines(const std::string& text)
{
    std::vector<std::string> frames;
    LineNormaliser normaliser;
    std::size_t begin = 0;
    while (begin <= text.size()) {
        const std::size_t end = std::min(text.find('\n', begin), text.size());
        const std::string line(normaliser.normalise(std::string_view(text).substr(begin, end - begin)));
        if (line.size() == 29 && (line[0] == 'A' || line[0] == 'B')) frames.push_back(line);
        begin = end + 1;
    }
    return frames;
}

struct NoisyCase {
    const char* name;
    double snrDb;
    double wpm;
    double tone;
    std::uint32_t seed;
    double leadIn = 0.5;
    double fadeDepth = 0;
    double driftHzPerSecond = 0;
};

class NoisyBeaconTest : public testing::TestWithParam<NoisyCase> {};

TEST_P(NoisyBeaconTest, FrameIsExact)
{
    const NoisyCase& c = GetParam();
    const std::string frame = "B10VE64EB4AATTBUV6EEEB4VVAAXX";
    SignalParams p;
    p.snrDb = c.snrDb;
    p.wpm = c.wpm;
    p.toneHz = c.tone;
    p.seed = c.seed;
    p.jitter = 0.05;
    p.leadIn = c.leadIn;
    p.fadeDepth = c.fadeDepth;
    p.driftHzPerSecond = c.driftHzPerSecond;
    const std::string text =
        decodedText(synthesize("HI HI DE QUALT1 B10 VE 64 EB 4A AT TB UV 6E EE B4 VV AA XX", p), p.sampleRate);
    EXPECT_EQ(frameLines(text), std::vector<std::string>{frame}) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, NoisyBeaconTest,
    testing::Values(NoisyCase{"Minus6dB", -6, 20, 700, 1, 0.5}, NoisyCase{"Minus8dB15Wpm", -8, 15, 550, 2, 0.5},
                    NoisyCase{"Minus9dB25Wpm", -9, 25, 1000, 3, 0.5},
                    // The transmission begins with the recording: its first dot is in the first millisecond.
                    NoisyCase{"Minus6dBFromTheFirstSample", -6, 20, 700, 4, 0.0},
                    // Fading (QSB) down to a fifth of the tone's amplitude, and fading with a drifting tone.
                    NoisyCase{"DeepFadingAt10dB", 10, 20, 700, 1, 0.5, 0.8},
                    NoisyCase{"FadingAndDriftAtMinus3dB", -3, 20, 700, 6, 0.5, 0.6, 0.3}),
    qualt1::test::CaseName());

TEST(BeaconFrames, TwoFramesInOneTransmissionAreBothRead)
{
    SignalParams p;
    p.snrDb = -5;
    p.jitter = 0.05;
    const std::string text = decodedText(synthesize("HI HI DE QUALT1 A45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX "
                                                    "HI HI DE QUALT1 B10 VE 64 EB 4A AT TB UV 6E EE B4 VV AA XX",
                                                    p),
                                         p.sampleRate);
    EXPECT_EQ(frameLines(text),
              (std::vector<std::string>{"A45TAUT4T6TABBBTTUA4A6ATUUUXX", "B10VE64EB4AATTBUV6EEEB4VVAAXX"}))
        << text;
}

TEST(BeaconFrames, FrameWithoutTheMarkerIsRead)
{
    SignalParams p;
    p.snrDb = -7;
    p.jitter = 0.05;
    p.seed = 7;
    const std::string text = decodedText(synthesize("A45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX", p), p.sampleRate);
    EXPECT_EQ(frameLines(text), std::vector<std::string>{"A45TAUT4T6TABBBTTUA4A6ATUUUXX"}) << text;
}

// Noise in the pauses between transmissions crosses the keying threshold now and then; those marks are not
// borne out by the tone and give no characters.
TEST(BeaconFrames, PausesBetweenTransmissionsGiveNoCharacters)
{
    const std::string sent =
        "HI HI DE QUALT1 A45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX\n"
        "HI HI DE QUALT1 B10 VE 64 EB 4A AT TB UV 6E EE B4 VV AA XX";
    for (std::uint32_t seed = 1; seed <= 3; ++seed) {
        SignalParams p;
        p.snrDb = -7;
        p.jitter = 0.05;
        p.seed = seed;
        p.leadIn = 4;
        std::string withPauses = sent;
        withPauses.insert(withPauses.find('\n'), "\n\n");  // 6 seconds between the transmissions
        EXPECT_EQ(decodedText(synthesize(withPauses, p), p.sampleRate), sent) << "seed " << seed;
    }
}

// Deep in noise a frame may be read only in part; the characters of its fields that are in doubt are given as
// "?" so that the frame is not taken for a good one with wrong values.
TEST(BeaconFrames, NoFalseFramesDeepInNoise)
{
    const std::string frame = "A45TAUT4T6TABBBTTUA4A6ATUUUXX";
    int frameLinesSeen = 0;
    for (const double snr : {-10.0, -11.0, -12.0})
        for (std::uint32_t seed = 1; seed <= 3; ++seed) {
            SignalParams p;
            p.snrDb = snr;
            p.seed = seed;
            p.jitter = 0.05;
            const std::string text =
                decodedText(synthesize("HI HI DE QUALT1 A45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX", p), p.sampleRate);
            for (const std::string& line : frameLines(text)) {
                ++frameLinesSeen;
                if (line.find('?') != std::string::npos) continue;
                EXPECT_EQ(line.substr(0, 27), frame.substr(0, 27)) << snr << " dB, seed " << seed << ": " << text;
            }
        }
    // The point is what comes out where a frame is read at all: some of these runs must read one.
    EXPECT_GT(frameLinesSeen, 0);
}

// Rayleigh fading takes the signal 20 dB and more down for moments, and a dot lost in a fade turns V into U or 4
// into 6, which are characters of the frame too. Whatever comes out as a frame shows no wrong value: a field
// read in a fade is marked "?" (or holds no cut-number pair) rather than holding another pair.
TEST(BeaconFrames, FadingGivesNoWrongValueOutsideTheMarkedFields)
{
    const std::string sent = "HI HI DE QUALT1 A45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX";
    const std::string frame = "A45TAUT4T6TABBBTTUA4A6ATUUUXX";
    int frameLinesSeen = 0;
    for (const double spreadHz : {0.1, 0.5})
        for (const double snr : {0.0, 6.0})
            for (std::uint32_t seed = 1; seed <= 3; ++seed) {
                SignalParams p;
                p.snrDb = snr;
                p.seed = seed;
                p.jitter = 0.05;
                p.rayleighHz = spreadHz;
                const std::string text = decodedText(synthesize(sent, p), p.sampleRate);
                for (const std::string& line : frameLines(text)) {
                    ++frameLinesSeen;
                    for (std::size_t field = 0; field < 13; ++field) {  // the closing pair is never read
                        const std::size_t from = field == 0 ? 0 : 1 + 2 * field, length = field == 0 ? 3 : 2;
                        const std::string read = line.substr(from, length);
                        if (read.find('?') != std::string::npos) continue;
                        if (field > 0 && pairIndex(read) < 0) continue;  // shown as "not a cut-number pair"
                        EXPECT_EQ(read, frame.substr(from, length))
                            << spreadHz << " Hz spread, " << snr << " dB, seed " << seed << ": " << text;
                    }
                }
            }
    EXPECT_GT(frameLinesSeen, 0);
}

struct TextCase {
    const char* name;
    const char* text;
};

class OrdinaryTextTest : public testing::TestWithParam<TextCase> {};

// Text that is not a frame stays as it was sent, even when it is as long as a frame or made of the cut-number
// letters.
TEST_P(OrdinaryTextTest, StaysTextAndGivesNoFrame)
{
    SignalParams p;
    p.snrDb = 20;
    p.jitter = 0.05;
    EXPECT_EQ(decodedText(synthesize(GetParam().text, p), p.sampleRate), GetParam().text);
    p.snrDb = -3;
    const std::string noisy = decodedText(synthesize(GetParam().text, p), p.sampleRate);
    EXPECT_TRUE(frameLines(noisy).empty()) << noisy;
}

INSTANTIATE_TEST_SUITE_P(Texts, OrdinaryTextTest,
                         testing::Values(TextCase{"Call", "CQ CQ CQ DE DL1ABC DL1ABC PSE K TNX FER QSO 73 ES GL"},
                                         TextCase{"CutNumberLetters", "TEA AT EVE TUBE BEAT VAT 4 6 BATTEUV A TAB EVE"},
                                         TextCase{"MarkerAlone", "HI HI DE QUALT1 HI HI DE QUALT1"},
                                         // Words of three or more letters are no header without the marker.
                                         TextCase{"AnotherBeacon", "HI HI DE KD4YDD BEACON EM84AB HI HI DE KD4YDD"},
                                         TextCase{"ThreeLetterWords", "ACO TNX ES4 B1 A5 TO DE UT ET 6T"}),
                         qualt1::test::CaseName());

}  // namespace
}  // namespace qualt1::morse
