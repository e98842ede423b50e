#include "skimmer.h"

#include <gtest/gtest.h>

#include "case_name.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "decoded_text.h"
#include "signal_generator.h"
#include "text_lines.h"
#include "tone_finder.h"

namespace qualt1::morse {
namespace {

using qualt1::test::PrintTo;

const std::string frameA = "HI HI DE QUALT1 A45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX";
const std::string frameB = "HI HI DE QUALT1 B10 VE 64 EB 4A AT TB UV 6E EE B4 VV AA XX";

using qualt1::test::linesOf;

// What a receiver hears beside the beacon, or how the beacon reaches it.
struct ConditionCase {
    const char* name;
    std::function<void(SignalParams&)> apply;
};

class SkimmerConditionTest : public testing::TestWithParam<ConditionCase> {};

// Both frames come out exactly, once each, and nothing else reads as a frame.
TEST_P(SkimmerConditionTest, ReadsBothFramesOnce)
{
    SignalParams p;
    p.snrDb = 6;
    p.toneHz = 800;
    p.jitter = 0.05;
    p.seed = 7;
    GetParam().apply(p);
    const std::vector<std::string> lines = linesOf(decodedText(synthesize(frameA + "\n" + frameB, p), p.sampleRate));
    const auto count = [&](const std::string& line) { return std::count(lines.begin(), lines.end(), line); };
    EXPECT_EQ(count(frameA), 1) << testing::PrintToString(lines);
    EXPECT_EQ(count(frameB), 1) << testing::PrintToString(lines);
    const auto frames = std::count_if(lines.begin(), lines.end(),
                                      [](const std::string& line) { return line.starts_with("HI HI DE QUALT1"); });
    EXPECT_EQ(frames, 2) << testing::PrintToString(lines);
}

INSTANTIATE_TEST_SUITE_P(Conditions, SkimmerConditionTest,
                         testing::Values(ConditionCase{"WhiteNoise", [](SignalParams&) {}},
                                         ConditionCase{"CarrierAtTheSameLevel25HzAway",
                                                       [](SignalParams& p) {
                                                           p.birdieOffsetHz = 25;
                                                           p.birdieLevelDb = 0;
                                                       }},
                                         ConditionCase{"StrongerStation150HzAway",
                                                       [](SignalParams& p) {
                                                           p.neighbourOffsetHz = 150;
                                                           p.neighbourLevelDb = 6;
                                                       }},
                                         ConditionCase{"StrongerStation80HzBelow",
                                                       [](SignalParams& p) {
                                                           p.neighbourOffsetHz = -80;
                                                           p.neighbourLevelDb = 6;
                                                       }},
                                         ConditionCase{"CwFilterNoiseFirst",
                                                       [](SignalParams& p) {
                                                           p.filter = ReceiverFilter::cwButterworth;
                                                           p.noiseFirstSeconds = 5;
                                                       }},
                                         ConditionCase{"ToneStepBetweenTransmissions",
                                                       [](SignalParams& p) { p.toneStepHz = -45; }},
                                         ConditionCase{"DriftUp30HzASecond",
                                                       [](SignalParams& p) {
                                                           p.toneHz = 600;
                                                           p.driftHzPerSecond = 30;
                                                       }},
                                         ConditionCase{"DopplerUpTo100HzASecond",
                                                       [](SignalParams& p) {
                                                           p.toneHz = 1600;
                                                           p.dopplerSwingHz = 2000;
                                                           p.dopplerSeconds = 10;
                                                       }},
                                         // Characters at 20 WPM spaced as for 10: the follower must not
                                         // drift off the signal in the long gaps.
                                         ConditionCase{"FarnsworthSpacingAt0dB",
                                                       [](SignalParams& p) {
                                                           p.snrDb = 0;
                                                           p.spacingWpm = 10;
                                                       }},
                                         // A tumbling satellite's antenna: the gain swings 10 dB and back every
                                         // 2 s, which the decisions' levels and the frame search's follow.
                                         ConditionCase{"SpinFading10dB",
                                                       [](SignalParams& p) {
                                                           p.spinDepthDb = 10;
                                                           p.spinHz = 0.5;
                                                       }},
                                         // A squelch, a sound card just started or a recorder padding with zeros:
                                         // digital silence, then noise, then the beacon, which must not be read
                                         // as though the noise were none.
                                         ConditionCase{"ZerosThenNoiseAt10dB",
                                                       [](SignalParams& p) {
                                                           p.snrDb = 10;
                                                           p.silenceFirstSeconds = 3;
                                                           p.leadIn = 2;
                                                       }},
                                         ConditionCase{"OneLsbThenNoiseAt10dB",
                                                       [](SignalParams& p) {
                                                           p.snrDb = 10;
                                                           p.silenceFirstSeconds = 3;
                                                           p.silenceLsb = true;
                                                           p.leadIn = 2;
                                                       }},
                                         // Each click makes the receiver's AGC turn the gain down for a while.
                                         ConditionCase{"ClicksThroughAgcAt10dB",
                                                       [](SignalParams& p) {
                                                           p.snrDb = 10;
                                                           p.clicksPerSecond = 2;
                                                           p.agc = true;
                                                       }}),
                         qualt1::test::CaseName());

// Each signal in the passband is read, and its lines carry its own tone.
TEST(Skimmer, ReadsEverySignalWithItsTone)
{
    SignalParams p;
    p.snrDb = 10;
    p.toneHz = 700;
    p.neighbourOffsetHz = 400;
    p.neighbourLevelDb = 0;
    const std::vector<float> samples = synthesize(frameA, p);
    Skimmer skimmer({p.sampleRate, 0});
    skimmer.process(samples.data(), samples.size());
    skimmer.finish();
    bool frame = false, neighbour = false;
    for (const SignalLine& line : skimmer.takeLines()) {
        if (line.text == frameA) {
            frame = true;
            EXPECT_NEAR(line.toneHz, 700, 3);
        } else if (std::abs(line.toneHz - 1100) < 3 && line.text.find("CQ") != std::string::npos) {
            neighbour = true;
        }
    }
    EXPECT_TRUE(frame);
    EXPECT_TRUE(neighbour);
}

// Two beacons heard at once (two satellites of the same format, or two stations' audio mixed), 200 Hz apart and
// overlapping in time, their markers half a second apart: each frame is read, on its own tone.
TEST(Skimmer, ReadsTwoOverlappingBeaconsEachOnItsTone)
{
    SignalParams p;
    p.snrDb = 6;
    p.toneHz = 700;
    p.jitter = 0.05;
    p.seed = 3;
    p.secondText = frameB;
    p.secondOffsetHz = 200;
    p.secondDelaySeconds = 0.5;
    const std::vector<float> samples = synthesize(frameA, p);
    Skimmer skimmer({p.sampleRate, 0});
    skimmer.process(samples.data(), samples.size());
    skimmer.finish();
    std::vector<std::string> all;
    bool first = false, second = false;
    for (const SignalLine& line : skimmer.takeLines()) {
        all.push_back(line.text);
        if (line.text == frameA) {
            first = true;
            EXPECT_NEAR(line.toneHz, 700, 3);
        } else if (line.text == frameB) {
            second = true;
            EXPECT_NEAR(line.toneHz, 900, 3);
        }
    }
    EXPECT_TRUE(first) << testing::PrintToString(all);
    EXPECT_TRUE(second) << testing::PrintToString(all);
}

struct SnrCase {
    const char* name;
    double snrDb;  // the generator's: tone power while the key is down over noise power in 2500 Hz
    double wpm;
    int sampleRate;
};

class SkimmerSnrTest : public testing::TestWithParam<SnrCase> {};

// The beacon's line carries the signal-to-noise ratio it was received at, as the generator defines it, to within
// 2 dB, whatever the speed (the envelope's bandwidth follows it) and the sample rate.
TEST_P(SkimmerSnrTest, LineCarriesItsSnr)
{
    SignalParams p;
    p.snrDb = GetParam().snrDb;
    p.wpm = GetParam().wpm;
    p.sampleRate = GetParam().sampleRate;
    p.toneHz = 750;
    p.seed = 11;
    const std::vector<float> samples = synthesize(frameA, p);
    Skimmer skimmer({p.sampleRate, 0});
    skimmer.process(samples.data(), samples.size());
    skimmer.finish();
    bool found = false;
    for (const SignalLine& line : skimmer.takeLines()) {
        if (line.text != frameA) continue;
        found = true;
        ASSERT_TRUE(line.snrDb.has_value());
        EXPECT_NEAR(*line.snrDb, p.snrDb, 2.0);
    }
    EXPECT_TRUE(found);
}

INSTANTIATE_TEST_SUITE_P(Levels, SkimmerSnrTest,
                         testing::Values(SnrCase{"Minus6dB20Wpm", -6, 20, 8000}, SnrCase{"Zero20Wpm", 0, 20, 8000},
                                         SnrCase{"Plus10dB20Wpm", 10, 20, 8000}, SnrCase{"Plus20dB20Wpm", 20, 20, 8000},
                                         SnrCase{"Minus9dB15Wpm", -9, 15, 8000}, SnrCase{"Plus3dB12Wpm", 3, 12, 8000},
                                         SnrCase{"Plus3dB30Wpm", 3, 30, 8000},
                                         SnrCase{"Plus3dB20Wpm48kHz", 3, 20, 48000}),
                         qualt1::test::CaseName());

// A clean recording has no noise to measure: no figure is made up for it.
TEST(Skimmer, NoSnrWithoutNoise)
{
    SignalParams p;
    p.snrDb = 100;
    const std::vector<float> samples = synthesize(frameA, p);
    Skimmer skimmer({p.sampleRate, 0});
    skimmer.process(samples.data(), samples.size());
    skimmer.finish();
    const std::vector<SignalLine> lines = skimmer.takeLines();
    ASSERT_FALSE(lines.empty());
    for (const SignalLine& line : lines) EXPECT_FALSE(line.snrDb.has_value()) << *line.snrDb;
}

// Every line comes from a tone in the passband (200 to 3000 Hz): a signal that drifts out of it, past the top or
// the bottom, is followed no further (its mark on the waterfall goes), and nothing read out there (the filtered-away
// edge of a codec, hum at 100 Hz) is given as a line.
struct OutsideCase {
    const char* name;
    double toneHz;
    double driftHzPerSecond;
};

class OutsideThePassbandTest : public testing::TestWithParam<OutsideCase> {};

TEST_P(OutsideThePassbandTest, NoLineFromOutsideThePassband)
{
    SignalParams p;
    p.snrDb = 20;
    p.toneHz = GetParam().toneHz;
    p.driftHzPerSecond = GetParam().driftHzPerSecond;
    const std::vector<float> samples = synthesize(std::string(frameA) + " " + std::string(frameA), p);
    Skimmer skimmer({p.sampleRate, 0});
    for (std::size_t at = 0; at < samples.size(); at += 4000) {
        skimmer.process(samples.data() + at, std::min<std::size_t>(4000, samples.size() - at));
        // No mark of a followed tone is left out there either.
        for (const double tone : skimmer.tones()) {
            EXPECT_GE(tone, 200);
            EXPECT_LE(tone, 3000);
        }
    }
    skimmer.finish();
    for (const SignalLine& line : skimmer.takeLines()) {
        EXPECT_GE(line.toneHz, 200) << line.text;
        EXPECT_LE(line.toneHz, 3000) << line.text;
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, OutsideThePassbandTest,
                         testing::Values(OutsideCase{"DriftingPastTheTop", 2950, 8},
                                         OutsideCase{"DriftingPastTheBottom", 250, -8},
                                         OutsideCase{"KeyedAt120Hz", 120, 0}),
                         qualt1::test::CaseName());

// Neither noise nor a steady carrier is a signal: no characters at all.
TEST(Skimmer, CarrierAndNoiseAloneGiveNothing)
{
    SignalParams p;
    p.snrDb = 0;
    p.birdieOffsetHz = 0;
    p.birdieLevelDb = 10;
    p.leadIn = 10;
    const std::vector<float> samples = synthesize("", p);
    EXPECT_EQ(decodedText(samples, p.sampleRate), "");
}

// The tone finder sees a keyed signal, tells a steady carrier from it, and gives a drifting one its drift.
TEST(ToneFinder, TellsKeyedSignalsCarriersAndDrift)
{
    SignalParams p;
    p.snrDb = 6;
    p.toneHz = 1000;
    p.driftHzPerSecond = -60;
    p.birdieOffsetHz = -500;  // a carrier at 500 Hz at first, where the drifting signal ends far from it
    p.birdieLevelDb = 0;
    const std::vector<float> samples = synthesize("CQ CQ DE DL1ABC DL1ABC K", p);
    ToneFinder finder(p.sampleRate);
    const std::size_t upTo = static_cast<std::size_t>(5.0 * p.sampleRate);
    finder.process(samples.data(), upTo);
    ASSERT_FALSE(finder.keyedSignals().empty());
    const KeyedSignal& signal = finder.keyedSignals().front();
    const double now = static_cast<double>(upTo) / p.sampleRate;
    // Where it was at the finder's last look, up to half a second before.
    EXPECT_NEAR(signal.toneHz, 1000 - 60 * (now - 0.4), 25);
    EXPECT_NEAR(signal.driftHzPerSecond, -60, 15) << signal.toneHz;
    ASSERT_EQ(finder.carriers().size(), 1u);
    EXPECT_NEAR(finder.carriers().front(), 500, 8);
}

}  // namespace
}  // namespace qualt1::morse
