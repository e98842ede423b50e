/*
 * Synthesizes Morse audio and checks that the decoder gives back exactly the text that was sent,
 * through clean signals, noise, fading and drift. The text sent doubles as the text expected, so
 * one wrong, missing or extra character fails the test. The last test drives CwDecoder itself,
 * since times, confidences, speed and tone don't show in the decoded text; the others go through
 * decode().
 */
#include "cw_decoder.h"

#include <gtest/gtest.h>

#include "case_name.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "decoded_text.h"
#include "signal_generator.h"

namespace qualt1::morse {
namespace {

using qualt1::test::PrintTo;

const std::string beacon(twoFrameBeacon);

std::string decode(const std::vector<float>& samples, int rate, double tone = 0)
{
    return decodedText(samples, rate, tone);
}

struct CleanCase {
    const char* name;
    double wpm;
    double tone;
    int rate;
};

class CleanSignalTest : public testing::TestWithParam<CleanCase> {};

TEST_P(CleanSignalTest, DecodesExactlyFirstCharactersIncluded)
{
    SignalParams p;
    p.wpm = GetParam().wpm;
    p.toneHz = GetParam().tone;
    p.sampleRate = GetParam().rate;
    p.leadIn = 0.3;
    EXPECT_EQ(decode(synthesize(beacon, p), p.sampleRate), beacon);
}

// A dot lasts 1.2 s divided by the WPM: 120 ms at 10 WPM, only 30 ms at 40.
INSTANTIATE_TEST_SUITE_P(Signals, CleanSignalTest,
                         testing::Values(CleanCase{"Wpm10", 10, 700, 8000}, CleanCase{"Wpm15Tone400", 15, 400, 8000},
                                         CleanCase{"Wpm25Tone1200", 25, 1200, 11025}, CleanCase{"Wpm40", 40, 800, 8000},
                                         CleanCase{"Rate44k", 20, 600, 44100},
                                         CleanCase{"Rate48kTone1450", 18, 1450, 48000}),
                         qualt1::test::CaseName());

TEST(CwDecoder, NoiseAloneGivesNoCharacters)
{
    SignalParams p;
    p.snrDb = 0;  // the noise of a 0 dB signal, with no signal at all
    // With nothing to send, the lead-in is what supplies the noise to listen to.
    p.leadIn = 15;
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        p.seed = seed;
        EXPECT_EQ(decode(synthesize("", p), p.sampleRate), "") << "seed " << seed;
    }
}

TEST(CwDecoder, TenDecibelRecordingGivesTheExactFrames)
{
    // What was sent, written out: every character of both frames read, none in doubt.
    const std::string frameA = "HI HI DE QUALT1 A45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX";
    const std::string frameB = "HI HI DE QUALT1 B10 VE 64 EB 4A AT TB UV 6E EE B4 VV AA XX";
    for (std::uint32_t seed : {11u, 12u, 13u}) {
        SignalParams p;
        p.snrDb = 10;
        p.seed = seed;
        p.jitter = 0.05;
        // The line break between the frames is compared too: the pause it stands for must come
        // back as one line break.
        EXPECT_EQ(decode(synthesize(frameA + "\n" + frameB, p), p.sampleRate), frameA + "\n" + frameB)
            << "seed " << seed;
    }
}

TEST(CwDecoder, FollowsFadingDriftAndAGivenTone)
{
    SignalParams p;
    p.snrDb = 15;
    // Leaves 0.4 of the amplitude at the deepest point, about 8 dB down.
    p.fadeDepth = 0.6;
    p.fadePeriod = 6;
    p.driftHzPerSecond = 0.5;
    p.toneHz = 650;
    EXPECT_EQ(decode(synthesize(beacon, p), p.sampleRate), beacon);
    // The drift moves the tone 0.5 Hz each second, 30 Hz in a minute, so the decoder can't simply
    // stay on the 650 Hz it is given.
    EXPECT_EQ(decode(synthesize(beacon, p), p.sampleRate, 650), beacon);
}

TEST(CwDecoder, SymbolsCarryTheirTimeAndConfidence)
{
    SignalParams p;
    p.leadIn = 3.0;  // three seconds of silence first
    const auto samples = synthesize("HI DE QUALT1", p);
    CwDecoder decoder({p.sampleRate, 700});
    decoder.process(samples.data(), samples.size());
    decoder.finish();
    const auto symbols = decoder.takeSymbols();
    ASSERT_FALSE(symbols.empty());
    EXPECT_EQ(symbols[0].character, 'H');
    // The time is that of the character's start, counted from the first sample. The tolerance is
    // half a dot at 20 WPM, where a dot lasts 60 ms.
    EXPECT_NEAR(symbols[0].time, 3.0, 0.03);
    for (const auto& s : symbols) {
        EXPECT_GT(s.confidence, 0.5);
        EXPECT_LE(s.confidence, 1.0);
    }
    EXPECT_NEAR(decoder.wpm(), 20, 2);
    EXPECT_NEAR(decoder.toneHz(), 700, 5);
}

}  // namespace
}  // namespace qualt1::morse
