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

// One key-down of this many seconds after the lead-in: an E at the speed whose dot lasts that long.
SignalParams longTone(double seconds, double hz, int rate)
{
    SignalParams p;
    p.wpm = 1.2 / seconds;
    p.toneHz = hz;
    p.sampleRate = rate;
    return p;
}

// The complex amplitude of the tone at hz in each block of the samples [first, last), against a phase that runs
// on over the blocks: a recording's path gain times the tone's amplitude, if each block holds whole cycles of hz.
std::vector<std::complex<double>> pathOf(const std::vector<float>& s, std::size_t first, std::size_t last,
                                         std::size_t block, double hz, int rate)
{
    std::vector<std::complex<double>> blocks;
    for (std::size_t b = first; b + block <= last; b += block) {
        std::complex<double> sum = 0;
        for (std::size_t n = b; n < b + block; ++n)
            sum += static_cast<double>(s[n]) * std::polar(1.0, -2 * pi * hz * static_cast<double>(n) / rate);
        blocks.push_back(2.0 * std::complex<double>(0, 1) * sum / static_cast<double>(block));
    }
    return blocks;
}

// The mean frequency of a clean steady tone over the samples [first, last), from its rising zero crossings.
double frequencyOver(const std::vector<float>& s, std::size_t first, std::size_t last, int rate)
{
    double firstCrossing = -1, lastCrossing = -1;
    int crossings = 0;
    for (std::size_t n = first + 1; n < last; ++n) {
        if (!(s[n - 1] < 0 && s[n] >= 0)) continue;
        const double at = static_cast<double>(n - 1) + s[n - 1] / (s[n - 1] - s[n]);
        if (firstCrossing < 0) firstCrossing = at;
        lastCrossing = at;
        ++crossings;
    }
    return crossings < 2 ? 0 : (crossings - 1) * rate / (lastCrossing - firstCrossing);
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
    // The channel models and the tone's wander are off unless asked for.
    const SignalParams plain;
    EXPECT_EQ(plain.rayleighFloorDb, absentDb);
    EXPECT_EQ(plain.wattersonSpreadHz, 0);
    EXPECT_EQ(plain.wanderHzRms, 0);
    EXPECT_EQ(plain.jumpsPerMinute, 0);
}

struct FeatureCase {
    const char* name;
    void (*turnOn)(SignalParams&);
};

class OwnRandomTest : public testing::TestWithParam<FeatureCase> {};

// The noise is drawn after the beacon, from the sequence the jitter is drawn from: a feature that drew from it
// would change the noise of the lead-in, where there is no beacon yet.
TEST_P(OwnRandomTest, AFeatureLeavesTheOtherDrawsAlone)
{
    SignalParams p;
    p.snrDb = 3;
    p.jitter = 0.1;
    p.rayleighHz = 0.5;
    p.seed = 7;
    const std::vector<float> plain = synthesize("HI DE QUALT1", p);
    GetParam().turnOn(p);
    const std::vector<float> s = synthesize("HI DE QUALT1", p);
    ASSERT_EQ(s.size(), plain.size());
    const auto leadIn = static_cast<std::size_t>((p.leadIn - 0.01) * p.sampleRate);
    for (std::size_t n = 0; n < leadIn; ++n) ASSERT_EQ(s[n], plain[n]) << n;
    EXPECT_FALSE(std::equal(s.begin(), s.end(), plain.begin()));  // and the feature is there
}

INSTANTIATE_TEST_SUITE_P(Features, OwnRandomTest,
                         testing::Values(FeatureCase{"Watterson",
                                                     [](SignalParams& p) {
                                                         p.wattersonSpreadHz = 1;
                                                         p.wattersonDelayMs = 2;
                                                     }},
                                         FeatureCase{"RayleighFloor", [](SignalParams& p) { p.rayleighFloorDb = -10; }},
                                         FeatureCase{"ToneWander", [](SignalParams& p) { p.wanderHzRms = 8; }},
                                         FeatureCase{"ToneJumps", [](SignalParams& p) { p.jumpsPerMinute = 30; }}),
                         qualt1::test::CaseName());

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

struct WattersonCase {
    const char* name;
    double spreadHz;
    double delayMs;
    int sampleRate;
    double seconds;  // of the tone, long enough for the averages to settle
};

class WattersonTest : public testing::TestWithParam<WattersonCase> {};

// The path gains of a clean 800 Hz tone through the two-path channel, every 2.5 ms (two whole cycles), over the
// tone's key-down but its edges, and the time between them.
std::vector<std::complex<double>> wattersonGains(const WattersonCase& c, double& blockSeconds)
{
    SignalParams p = longTone(c.seconds, 800, c.sampleRate);
    p.wattersonSpreadHz = c.spreadHz;
    p.wattersonDelayMs = c.delayMs;
    const std::vector<float> s = synthesize("E", p);
    const auto rate = static_cast<std::size_t>(c.sampleRate);
    const std::size_t block = rate / 400;
    blockSeconds = static_cast<double>(block) / c.sampleRate;
    std::vector<std::complex<double>> gains =
        pathOf(s, static_cast<std::size_t>((p.leadIn + 0.02) * c.sampleRate),
               static_cast<std::size_t>((p.leadIn + c.seconds - 0.02) * c.sampleRate), block, 800, c.sampleRate);
    for (std::complex<double>& g : gains) g /= 0.5;  // the key-down amplitude
    return gains;
}

TEST_P(WattersonTest, TheMeanPowerGainIsOne)
{
    double blockSeconds = 0;
    const std::vector<std::complex<double>> gains = wattersonGains(GetParam(), blockSeconds);
    double power = 0;
    for (const std::complex<double>& g : gains) power += std::norm(g) / static_cast<double>(gains.size());
    // A steady tone through both paths has one complex Gaussian gain, g1 + g2 exp(-i w delay), whose correlation is
    // exp(-2 pi^2 sigma^2 t^2): its power's time average over T varies by 1 / (2 sqrt(pi) sigma T). Four times its
    // standard deviation.
    const double sigma = GetParam().spreadHz / 2;
    EXPECT_NEAR(power, 1, 4 / std::sqrt(2 * std::sqrt(pi) * sigma * GetParam().seconds));
}

TEST_P(WattersonTest, TheDopplerSpreadIsTheOneAskedFor)
{
    double blockSeconds = 0;
    const std::vector<std::complex<double>> gains = wattersonGains(GetParam(), blockSeconds);
    // The spectrum's second moment about its mean from the gain's correlation at a short lag, where it is
    // 1 - 2 pi^2 sigma^2 lag^2 (exp of that for a Gaussian spectrum) for a spectrum of any shape.
    const double asked = GetParam().spreadHz / 2;
    const auto lag = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(0.03 / asked / blockSeconds)));
    std::complex<double> product = 0;
    double before = 0, after = 0;
    for (std::size_t k = 0; k + lag < gains.size(); ++k) {
        product += gains[k + lag] * std::conj(gains[k]);
        before += std::norm(gains[k]);
        after += std::norm(gains[k + lag]);
    }
    const double correlation = std::abs(product) / std::sqrt(before * after);
    const double seconds = static_cast<double>(lag) * blockSeconds;
    const double sigma = std::sqrt(-std::log(correlation) / (2 * pi * pi * seconds * seconds));
    EXPECT_GT(2 * sigma, 0.8 * GetParam().spreadHz);
    EXPECT_LT(2 * sigma, 1.25 * GetParam().spreadHz);
}

// ITU-R F.1487's quiet and disturbed mid-latitude paths and its disturbed low- and high-latitude ones.
INSTANTIATE_TEST_SUITE_P(Channels, WattersonTest,
                         testing::Values(WattersonCase{"Spread0p1Delay0p5", 0.1, 0.5, 8000, 600},
                                         WattersonCase{"Spread1Delay2", 1, 2, 8000, 120},
                                         WattersonCase{"Spread10Delay6At48k", 10, 6, 48000, 60},
                                         WattersonCase{"Spread30Delay7", 30, 7, 8000, 60}),
                         qualt1::test::CaseName());

struct DelayCase {
    const char* name;
    double delayMs;
    int sampleRate;
};

class WattersonDelayTest : public testing::TestWithParam<DelayCase> {};

TEST_P(WattersonDelayTest, TheSecondPathArrivesLater)
{
    SignalParams p;  // a dot of 60 ms from 0.5 s, its edges 5 ms either side
    p.sampleRate = GetParam().sampleRate;
    p.wattersonSpreadHz = 0.1;
    p.wattersonDelayMs = GetParam().delayMs;
    const std::vector<float> s = synthesize("E", p);
    const auto firstSound = std::find_if(s.begin(), s.end(), [](float v) { return v != 0.0f; }) - s.begin();
    const auto lastSound = std::find_if(s.rbegin(), s.rend(), [](float v) { return v != 0.0f; }).base() - s.begin();
    EXPECT_NEAR(static_cast<double>(firstSound) / p.sampleRate, 0.5 - 0.005, 2.0 / p.sampleRate);
    EXPECT_NEAR(static_cast<double>(lastSound) / p.sampleRate, 0.56 + 0.005 + GetParam().delayMs / 1000,
                2.0 / p.sampleRate);
}

INSTANTIATE_TEST_SUITE_P(Delays, WattersonDelayTest,
                         testing::Values(DelayCase{"HalfAMillisecond", 0.5, 8000},
                                         DelayCase{"SevenMillisecondsAt48k", 7, 48000},
                                         DelayCase{"BetweenSamples", 2.5, 11025}),
                         qualt1::test::CaseName());

struct FloorCase {
    const char* name;
    double floorDb;
};

class RayleighFloorTest : public testing::TestWithParam<FloorCase> {};

TEST_P(RayleighFloorTest, NoFadeGoesBelowTheFloor)
{
    // A clean 1000 Hz tone at 8 kHz: a sample and the one two later (a quarter cycle) give the power.
    SignalParams p = longTone(120, 1000, 8000);
    p.rayleighHz = 0.5;
    const auto powerGains = [&] {
        const std::vector<float> s = synthesize("E", p);
        std::vector<double> gains;
        // Over the key-down but its edges.
        for (std::size_t n = 8000; n + 2 < static_cast<std::size_t>(8000 * 120); ++n)
            gains.push_back((s[n] * s[n] + s[n + 2] * s[n + 2]) / 0.25);
        return gains;
    };
    const std::vector<double> plain = powerGains();
    p.rayleighFloorDb = GetParam().floorDb;
    const std::vector<double> floored = powerGains();
    const double floor = std::pow(10, GetParam().floorDb / 10);  // 0: none
    const double least = *std::min_element(floored.begin(), floored.end());
    EXPECT_GE(least, 0.97 * floor);
    EXPECT_LE(least, 1.03 * floor + 0.03);  // the fades go down to it (and far below without one)
    // Above the floor, the same fading scaled by s, for mean power 1: a gain of exponential power of mean 1 scaled by
    // s and floored at f has the mean power f + s exp(-f / s).
    std::vector<double> ratios;
    for (std::size_t n = 0; n < plain.size(); ++n)
        if (plain[n] > 2 * floor + 0.01) ratios.push_back(floored[n] / plain[n]);
    std::sort(ratios.begin(), ratios.end());
    const double scale = ratios[ratios.size() / 2];
    EXPECT_NEAR(ratios[ratios.size() / 20], scale, 0.01 * scale);
    EXPECT_NEAR(ratios[ratios.size() * 19 / 20], scale, 0.01 * scale);
    EXPECT_NEAR(floor + scale * std::exp(-floor / scale), 1, 0.005);
}

INSTANTIATE_TEST_SUITE_P(Floors, RayleighFloorTest,
                         testing::Values(FloorCase{"None", absentDb}, FloorCase{"Minus10", -10},
                                         FloorCase{"Minus3", -3}),
                         qualt1::test::CaseName());

struct WanderCase {
    const char* name;
    double stepSeconds;
    double rmsHz;
    double jumpsPerMinute;
    int sampleRate;
};

class ToneWanderTest : public testing::TestWithParam<WanderCase> {};

TEST_P(ToneWanderTest, TheToneStaysNearItsCentre)
{
    const WanderCase& c = GetParam();
    SignalParams p = longTone(60, 1000, c.sampleRate);
    p.wanderStepSeconds = c.stepSeconds;
    p.wanderHzRms = c.rmsHz;
    p.jumpsPerMinute = c.jumpsPerMinute;
    const std::vector<float> s = synthesize("E", p);
    // The tone's offset over each step but 20 ms at either end of it, over the key-down.
    std::vector<double> offsets;
    for (double t = std::ceil(0.51 / c.stepSeconds) * c.stepSeconds; t + c.stepSeconds < 60.49; t += c.stepSeconds)
        offsets.push_back(frequencyOver(s, static_cast<std::size_t>((t + 0.02) * c.sampleRate),
                                        static_cast<std::size_t>((t + c.stepSeconds - 0.02) * c.sampleRate),
                                        c.sampleRate) -
                          1000);
    ASSERT_GT(offsets.size(), 100u);
    double square = 0, farthest = 0;
    for (const double o : offsets) {
        square += o * o / static_cast<double>(offsets.size());
        farthest = std::max(farthest, std::abs(o));
    }
    // Jumps keep the centre within 40 Hz; the offsets around it are Gaussian, a few hundred of them.
    EXPECT_LE(farthest, (c.jumpsPerMinute > 0 ? 40 : 0) + 4.5 * c.rmsHz + 0.1);
    if (c.jumpsPerMinute == 0) {
        EXPECT_NEAR(std::sqrt(square), c.rmsHz, 0.2 * c.rmsHz);
    }
    if (c.rmsHz == 0) {
        // Each jump a change of 15-35 Hz from one step to the next, or over two steps when it came within one.
        int jumps = 0;
        for (std::size_t k = 1; k < offsets.size(); ++k)
            if (std::abs(offsets[k] - offsets[k - 1]) > 5 && (k < 2 || std::abs(offsets[k - 1] - offsets[k - 2]) <= 5))
                ++jumps;
        EXPECT_GT(jumps, 0.5 * c.jumpsPerMinute);
        EXPECT_LT(jumps, 1.5 * c.jumpsPerMinute);
    }
}

INSTANTIATE_TEST_SUITE_P(Wander, ToneWanderTest,
                         testing::Values(WanderCase{"Rms2Every0p25", 0.25, 2, 0, 8000},
                                         WanderCase{"Rms4Every0p5", 0.5, 4, 0, 8000},
                                         WanderCase{"Rms8Every0p1At48k", 0.1, 8, 0, 48000},
                                         WanderCase{"Jumps30AMinute", 0.25, 0, 30, 8000},
                                         WanderCase{"Rms8AndJumps30AMinute", 0.25, 8, 30, 8000}),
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
