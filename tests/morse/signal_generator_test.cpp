#include "signal_generator.h"

#include <gtest/gtest.h>

#include "case_name.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

namespace qualt1::morse {
namespace {

using qualt1::test::PrintTo;

constexpr double pi = std::numbers::pi;

// The amplitude of the sine at hz over the samples [first, first + count).
double amplitudeAt(const std::vector<float>& s, std::size_t first, std::size_t count, double hz, int rate)
{
    std::complex<double> sum = 0;
    const std::complex<double> turn = std::polar(1.0, -2 * pi * hz / rate);
    std::complex<double> z = 1;
    for (std::size_t n = first; n < first + count; ++n, z *= turn) sum += static_cast<double>(s[n]) * z;
    return 2 * std::abs(sum) / static_cast<double>(count);
}

// The power density at hz, averaged over Hann-windowed blocks (only ratios of it mean anything).
double densityAt(const std::vector<float>& s, double hz, int rate)
{
    constexpr std::size_t block = 4096;
    double total = 0;
    int blocks = 0;
    for (std::size_t first = 0; first + block <= s.size(); first += block / 2, ++blocks) {
        std::complex<double> sum = 0;
        for (std::size_t k = 0; k < block; ++k) {
            const double window = 0.5 - 0.5 * std::cos(2 * pi * static_cast<double>(k) / block);
            sum += window * static_cast<double>(s[first + k]) *
                   std::polar(1.0, -2 * pi * hz * static_cast<double>(k) / rate);
        }
        total += std::norm(sum);
    }
    return total / blocks;
}

double decibels(double ratio)
{
    return 10 * std::log10(ratio);
}

// The lengths of the key-down runs and the gaps between them, alternately, of a recording without noise (the
// gaps are exact zeros), in seconds, measured at the middle of the keying edges.
std::vector<double> runLengths(const std::vector<float>& s, int rate)
{
    constexpr double rise = 0.005;
    std::vector<double> lengths;
    std::size_t n = 0;
    const auto zeroRunFrom = [&](std::size_t i) {  // a silence longer than 2 ms, not a zero crossing
        std::size_t j = i;
        while (j < s.size() && s[j] == 0.0f) ++j;
        return j - i;
    };
    while (n < s.size() && s[n] == 0.0f) ++n;
    std::size_t start = n;
    while (n < s.size()) {
        if (s[n] == 0.0f && zeroRunFrom(n) > static_cast<std::size_t>(0.002 * rate)) {
            const std::size_t zeros = zeroRunFrom(n);
            lengths.push_back(static_cast<double>(n - start) / rate - 2 * rise);
            if (n + zeros < s.size()) lengths.push_back(static_cast<double>(zeros) / rate + 2 * rise);
            n += zeros;
            start = n;
        } else {
            ++n;
        }
    }
    return lengths;
}

TEST(SignalGenerator, WithEveryOptionalFeatureOffTheSamplesAreThePlainGenerators)
{
    // The plain generator's samples, recorded once: with keying styles, interference and filters off, the jitter
    // and then the noise are drawn in this order, so that turning a feature on changes nothing else.
    SignalParams p;
    p.snrDb = 3;
    p.jitter = 0.1;
    p.fadeDepth = 0.5;
    p.driftHzPerSecond = 2;
    p.seed = 11;
    p.wpm = 25;
    std::vector<float> s = synthesize("HI DE\nQUALT1", p);
    ASSERT_EQ(s.size(), 62131u);
    const std::pair<std::size_t, float> noisy[] = {
        {0, 0.0192739f}, {4000, 0.2602242f}, {9001, 0.1032796f}, {20000, 0.1191731f}, {62130, -0.0371712f}};
    for (const auto& [n, value] : noisy) EXPECT_NEAR(s[n], value, 1e-6) << n;
    p.snrDb = 100;
    s = synthesize("HI DE\nQUALT1", p);
    const std::pair<std::size_t, float> clean[] = {{4000, 0.2090532f},  {13003, 0.0178494f},  {16004, 0.1385754f},
                                                   {40012, 0.2352246f}, {43013, -0.2355720f}, {52016, -0.4213064f},
                                                   {58018, 0.4783673f}, {61019, 0.0f}};
    for (const auto& [n, value] : clean) EXPECT_NEAR(s[n], value, 1e-6) << n;
}

struct KeyingCase {
    const char* name;
    const char* text;
    double wpm;
    double spacingWpm;
    double weight;
    double dashRatio;
    std::vector<double> lengths;  // mark, gap, mark, ... in seconds
};

class KeyingTest : public testing::TestWithParam<KeyingCase> {};

TEST_P(KeyingTest, MarksAndGapsHaveTheirLengths)
{
    SignalParams p;
    p.wpm = GetParam().wpm;
    p.spacingWpm = GetParam().spacingWpm;
    p.weight = GetParam().weight;
    p.dashRatio = GetParam().dashRatio;
    const std::vector<double> got = runLengths(synthesize(GetParam().text, p), p.sampleRate);
    ASSERT_EQ(got.size(), GetParam().lengths.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], GetParam().lengths[i], 0.0015) << i;
}

// At 20 WPM a dot is 60 ms. Farnsworth: a PARIS word at 20 WPM characters and 10 WPM overall gets
// (60 * 20 - 37.2 * 10) / (20 * 10) = 4.14 s of spacing in 19 units: letter gaps 3/19 of it, word gaps 7/19;
// at 15 WPM overall 2.14 s.
INSTANTIATE_TEST_SUITE_P(
    Styles, KeyingTest,
    testing::Values(
        KeyingCase{"Plain", "EE E", 20, 0, 0, 3, {0.06, 0.18, 0.06, 0.42, 0.06}},
        KeyingCase{"FarnsworthSameSpeed", "EE E", 20, 20, 0, 3, {0.06, 0.18, 0.06, 0.42, 0.06}},
        KeyingCase{"Farnsworth20At10", "EE E", 20, 10, 0, 3, {0.06, 3 * 4.14 / 19, 0.06, 7 * 4.14 / 19, 0.06}},
        KeyingCase{
            "Farnsworth20At15", "AE E", 20, 15, 0, 3, {0.06, 0.06, 0.18, 3 * 2.14 / 19, 0.06, 7 * 2.14 / 19, 0.06}},
        KeyingCase{"Heavy", "IE", 20, 0, 0.4, 3, {0.084, 0.036, 0.084, 0.156, 0.084}},
        KeyingCase{"Light", "T E", 20, 0, -0.4, 3, {0.156, 0.444, 0.036}},
        KeyingCase{"LongDashes", "AT", 20, 0, 0, 3.5, {0.06, 0.06, 0.21, 0.18, 0.21}},
        KeyingCase{"Wpm12", "TE", 12, 0, 0, 3, {0.3, 0.3, 0.1}}),
    qualt1::test::CaseName());

TEST(SignalGenerator, SpeedWanderVariesTheDotsSlowly)
{
    SignalParams p;
    std::string text;
    for (int i = 0; i < 150; ++i) text += "E ";
    const auto lengthsOfDots = [&] {
        const std::vector<double> runs = runLengths(synthesize(text, p), p.sampleRate);
        std::vector<double> dots;
        for (std::size_t i = 0; i < runs.size(); i += 2) dots.push_back(runs[i]);
        return dots;
    };
    const std::vector<double> steady = lengthsOfDots();
    EXPECT_NEAR(*std::min_element(steady.begin(), steady.end()), 0.06, 0.0015);
    EXPECT_NEAR(*std::max_element(steady.begin(), steady.end()), 0.06, 0.0015);

    p.speedWander = 0.05;
    const std::vector<double> dots = lengthsOfDots();
    ASSERT_EQ(dots.size(), 150u);
    double mean = 0, square = 0, step = 0;
    for (const double d : dots) mean += d / 150;
    for (const double d : dots) square += (d - mean) * (d - mean) / 150;
    for (std::size_t i = 1; i < dots.size(); ++i) step += std::abs(dots[i] - dots[i - 1]) / 149;
    const double deviation = std::sqrt(square);
    EXPECT_GT(deviation / mean, 0.015);
    EXPECT_LT(deviation / mean, 0.12);
    // Slow: neighbouring dots differ much less than dots do over the whole text (lengths drawn anew for each
    // dot would differ by 1.13 deviations on average).
    EXPECT_LT(step, 0.6 * deviation);
}

TEST(SignalGenerator, NoiseFirstDelaysTheSignal)
{
    SignalParams p;
    p.noiseFirstSeconds = 5;
    const std::vector<float> s = synthesize("E", p);
    const auto first = std::find_if(s.begin(), s.end(), [](float v) { return v != 0.0f; }) - s.begin();
    EXPECT_NEAR(static_cast<double>(first) / p.sampleRate, 5.5 - 0.005, 0.001);
    EXPECT_NEAR(static_cast<double>(s.size()) / p.sampleRate, 5.5 + 0.06 + 0.5, 0.001);
}

struct StepCase {
    const char* name;
    double toneHz;
    double stepHz;
    double driftHzPerSecond;
};

class ToneStepTest : public testing::TestWithParam<StepCase> {};

TEST_P(ToneStepTest, EachTransmissionComesAtItsTone)
{
    SignalParams p;
    p.wpm = 10;  // a dash of 0.36 s
    p.toneHz = GetParam().toneHz;
    p.toneStepHz = GetParam().stepHz;
    p.driftHzPerSecond = GetParam().driftHzPerSecond;
    const std::vector<float> s = synthesize("T\nT\nT", p);
    const std::vector<double> runs = runLengths(s, p.sampleRate);
    ASSERT_EQ(runs.size(), 5u);
    double start = 0.5;
    for (int line = 0; line < 3; ++line) {
        // The peak of the spectrum over the middle of the dash.
        const auto first = static_cast<std::size_t>((start + 0.03) * p.sampleRate);
        const std::size_t count = static_cast<std::size_t>(0.3 * p.sampleRate);
        double best = 0, bestHz = 0;
        for (double hz = p.toneHz - 150; hz <= p.toneHz + 150; hz += 0.5) {
            const double a = amplitudeAt(s, first, count, hz, p.sampleRate);
            if (a > best) best = a, bestHz = hz;
        }
        const double middle = start + 0.18;
        EXPECT_NEAR(bestHz, p.toneHz + line * p.toneStepHz + p.driftHzPerSecond * middle, 1.0) << "line " << line;
        start += 0.36 + 2.0;
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, ToneStepTest,
                         testing::Values(StepCase{"Up40", 700, 40, 0}, StepCase{"Down30", 900, -30, 0},
                                         StepCase{"Up50WithDrift", 600, 50, 5}, StepCase{"None", 800, 0, 0}),
                         qualt1::test::CaseName());

struct InterfererCase {
    const char* name;
    bool neighbour;  // else a birdie
    double offsetHz;
    double levelDb;
};

class InterfererTest : public testing::TestWithParam<InterfererCase> {};

TEST_P(InterfererTest, SitsAtItsFrequencyAndLevel)
{
    SignalParams p;
    p.leadIn = 10;
    p.toneHz = 700;
    const double hz = p.toneHz + GetParam().offsetHz;
    (GetParam().neighbour ? p.neighbourOffsetHz : p.birdieOffsetHz) = GetParam().offsetHz;
    (GetParam().neighbour ? p.neighbourLevelDb : p.birdieLevelDb) = GetParam().levelDb;
    const std::vector<float> s = synthesize("", p);  // the interferer alone
    const double expected = 0.5 * std::pow(10, GetParam().levelDb / 20);
    // Over blocks of 20 ms: a steady carrier in each; a keyed one in some, absent from others.
    const std::size_t block = 160;
    double most = 0, least = 1e9;
    for (std::size_t first = 0; first + block <= s.size(); first += block) {
        const double a = amplitudeAt(s, first, block, hz, p.sampleRate);
        most = std::max(most, a);
        least = std::min(least, a);
    }
    EXPECT_NEAR(most, expected, 0.03 * expected);
    if (GetParam().neighbour)
        EXPECT_LT(least, 0.05 * expected);
    else
        EXPECT_GT(least, 0.97 * expected);
    // Nothing at the beacon's tone nor beside the interferer.
    EXPECT_LT(amplitudeAt(s, 0, s.size(), p.toneHz, p.sampleRate), 0.01 * expected);
    EXPECT_LT(amplitudeAt(s, 0, s.size(), hz + 20, p.sampleRate), 0.1 * expected);
}

INSTANTIATE_TEST_SUITE_P(Interferers, InterfererTest,
                         testing::Values(InterfererCase{"Birdie25AtMinus6", false, 25, -6},
                                         InterfererCase{"BirdieMinus100At0", false, -100, 0},
                                         InterfererCase{"Neighbour80AtPlus6", true, 80, 6},
                                         InterfererCase{"NeighbourMinus150At0", true, -150, 0}),
                         qualt1::test::CaseName());

struct FilterCase {
    const char* name;
    ReceiverFilter filter;
    double passHz;
    double stopHz;
    double rejectionDb;  // at least, at stopHz
};

class FilterTest : public testing::TestWithParam<FilterCase> {};

TEST_P(FilterTest, PassesTheBandAtTheSameDensityAndRejectsOutside)
{
    SignalParams p;
    p.toneHz = 700;
    p.snrDb = 0;
    p.leadIn = 2;
    const std::vector<float> open = synthesize("", p);
    p.filter = GetParam().filter;
    const std::vector<float> filtered = synthesize("", p);
    EXPECT_NEAR(decibels(densityAt(filtered, GetParam().passHz, p.sampleRate) /
                         densityAt(open, GetParam().passHz, p.sampleRate)),
                0, 1.0);
    EXPECT_GT(decibels(densityAt(open, GetParam().stopHz, p.sampleRate) /
                       densityAt(filtered, GetParam().stopHz, p.sampleRate)),
              GetParam().rejectionDb);
}

// The CW filters 450-950 Hz around the tone, the SSB filter 300-2700 Hz.
INSTANTIATE_TEST_SUITE_P(Filters, FilterTest,
                         testing::Values(FilterCase{"ButterworthAbove", ReceiverFilter::cwButterworth, 700, 2000, 20},
                                         FilterCase{"ButterworthBelow", ReceiverFilter::cwButterworth, 650, 200, 20},
                                         FilterCase{"BrickWallEdge", ReceiverFilter::cwBrickWall, 900, 1000, 50},
                                         FilterCase{"BrickWallBelow", ReceiverFilter::cwBrickWall, 500, 400, 50},
                                         FilterCase{"SsbAbove", ReceiverFilter::ssb, 2000, 3800, 20},
                                         FilterCase{"SsbBelow", ReceiverFilter::ssb, 400, 100, 40}),
                         qualt1::test::CaseName());

TEST(SignalGenerator, CrashesPumpTheAgcDown)
{
    SignalParams p;
    p.leadIn = 0;
    p.crashesPerSecond = 0.2;
    std::string text;
    for (int i = 0; i < 40; ++i) text += "TTTTT ";  // keyed often enough to see the level
    const std::vector<float> raw = synthesize(text, p);
    p.agc = true;
    const std::vector<float> s = synthesize(text, p);
    ASSERT_EQ(s.size(), raw.size());
    // The AGC's gain, sample by sample: about 1 on the tone alone, far down during and after a crash.
    std::vector<double> gains;
    for (std::size_t n = 0; n < s.size(); ++n)
        if (std::abs(raw[n]) > 0.05f) gains.push_back(static_cast<double>(s[n]) / static_cast<double>(raw[n]));
    std::sort(gains.begin(), gains.end());
    ASSERT_FALSE(gains.empty());
    EXPECT_LT(gains.front(), 0.2);
    EXPECT_NEAR(gains[gains.size() / 2], 1.0, 0.3);
    // Pumped: the gain stays below half for twice as long as the crashes themselves last (0.2 a second of
    // 50-300 ms: 3.5 % of the time), as the AGC recovers slowly.
    const auto pumped = std::lower_bound(gains.begin(), gains.end(), 0.5) - gains.begin();
    EXPECT_GT(static_cast<double>(pumped) / static_cast<double>(gains.size()), 0.07);
}

TEST(SignalGenerator, APassSendsOneTransmissionAMinute)
{
    PassParams pp;
    pp.minuteSeconds = 5;
    pp.signal.wpm = 30;
    const Pass pass = synthesizePass({"T", "T", "T", "T", "T"}, pp);
    ASSERT_EQ(pass.transmissions.size(), 5u);
    EXPECT_EQ(pass.samples.size(), 25u * 8000u);
    EXPECT_NEAR(pass.transmissions.front().snrDb, -9 + 20 * std::sin(pi / 10), 1e-9);
    EXPECT_NEAR(pass.transmissions[2].snrDb, 11, 1e-9);
    EXPECT_NEAR(pass.transmissions.front().toneHz, 800 + 200 * std::cos(pi / 10), 1e-9);
    EXPECT_NEAR(pass.transmissions.back().toneHz, 800 - 200 * std::cos(pi / 10), 1e-9);
    for (const PassTransmission& t : pass.transmissions) {
        // The tone is there one second into its minute, at its level over the noise.
        const auto first = static_cast<std::size_t>((t.startSeconds + 1.01) * 8000);
        const double expected = 0.5 * std::pow(10, (t.snrDb - 11) / 20);
        EXPECT_NEAR(amplitudeAt(pass.samples, first, 320, t.toneHz, 8000), expected, 0.04) << t.snrDb;
    }
}

}  // namespace
}  // namespace qualt1::morse
