// The beacon as a small satellite's signal really arrives: fading (spin, QSB, two-path Watterson channels), flutter
// that spreads the tone, a tone that wanders from mark to mark, and fades that silence it for a second or more.
// Each frame is found, and where it is not read exactly its doubtful fields say so: no value is ever wrong.
#include <gtest/gtest.h>

#include "case_name.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "beacon_line.h"
#include "decoded_text.h"
#include "dot_evidence.h"
#include "frame_search.h"
#include "signal_generator.h"
#include "text_lines.h"

namespace qualt1::morse {
namespace {

using qualt1::test::PrintTo;

const std::string sent = "HI HI DE QUALT1 A45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX";
const std::string frame = "A45TAUT4T6TABBBTTUA4A6ATUUUXX";
constexpr double toneHz = 800;
constexpr double dotHops = 30;  // 20 WPM at 2 ms a hop

// Whether a frame read agrees with the frame sent wherever it is not in doubt (the closing pair is never read).
bool neverWrong(const std::string& read, const std::string& sentFrame)
{
    if (read.size() != sentFrame.size()) return false;
    for (std::size_t i = 0; i + 2 < read.size(); ++i)
        if (read[i] != '?' && read[i] != sentFrame[i]) return false;
    return true;
}

// The recording mixed down to the tone sent, one hop of 2 ms at a time: what a tone follower that held the tone
// would hand the frame search.
std::vector<std::complex<double>> hopsOf(const std::vector<float>& samples, int rate)
{
    const int hop = rate / 500;
    std::vector<std::complex<double>> hops;
    std::complex<double> sum = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        sum += static_cast<double>(samples[i]) *
               std::polar(1.0, -2 * std::numbers::pi * toneHz * static_cast<double>(i) / rate);
        if ((i + 1) % static_cast<std::size_t>(hop) == 0) {
            hops.push_back(sum / static_cast<double>(hop));
            sum = 0;
        }
    }
    return hops;
}

// The noise power of a hop, from the difference of neighbouring hops, in which the tone cancels.
double noiseOf(const std::vector<std::complex<double>>& hops)
{
    std::vector<double> differences;
    for (std::size_t h = 0; h + 1 < hops.size(); ++h) differences.push_back(std::norm(hops[h + 1] - hops[h]));
    std::nth_element(differences.begin(), differences.begin() + static_cast<std::ptrdiff_t>(differences.size() / 2),
                     differences.end());
    return differences[differences.size() / 2] / (2 * std::log(2.0));
}

struct ChannelCase {
    const char* name;
    std::function<void(SignalParams&)> apply;
    bool exact;  // read exactly at every seed of the table, not only found
};

SignalParams at10dB(std::uint32_t seed)
{
    SignalParams p;
    p.wpm = 20;
    p.toneHz = toneHz;
    p.snrDb = 10;
    p.jitter = 0.05;
    p.seed = seed;
    return p;
}

// Watterson's two-path channel: the Doppler spread and the second path's delay.
std::function<void(SignalParams&)> watterson(double spreadHz, double delayMs)
{
    return [=](SignalParams& p) {
        p.wattersonSpreadHz = spreadHz;
        p.wattersonDelayMs = delayMs;
    };
}

// CCIR 520 moderate: two paths, 0.5 Hz spread, the second 1 ms later.
const auto wattersonModerate = watterson(0.5, 1);

class FadingTransmissionTest : public testing::TestWithParam<ChannelCase> {};

// Read as a whole, the transmission gives its frame, exact or with its doubtful fields flagged; where the tone
// turns within a dot (flutter), only the tone's energy can read it.
TEST_P(FadingTransmissionTest, FrameIsFoundAndNeverWrong)
{
    for (std::uint32_t seed = 1; seed <= 3; ++seed) {
        SignalParams p = at10dB(seed);
        GetParam().apply(p);
        const Transmission transmission(hopsOf(synthesize(sent, p), p.sampleRate), dotHops);
        const std::vector<FoundFrame> frames = transmission.findFrames();
        ASSERT_EQ(frames.size(), 1u) << "seed " << seed;
        EXPECT_TRUE(neverWrong(frames[0].text, frame)) << frames[0].text << ", seed " << seed;
        if (GetParam().exact) {
            EXPECT_EQ(frames[0].text.substr(0, 27), frame.substr(0, 27)) << "seed " << seed;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Channels, FadingTransmissionTest,
                         testing::Values(ChannelCase{"Flutter10Hz", [](SignalParams& p) { p.rayleighHz = 10; }, true},
                                         ChannelCase{"Flutter30Hz", [](SignalParams& p) { p.rayleighHz = 30; }, true},
                                         ChannelCase{"SpinFading20dBEverySecond",
                                                     [](SignalParams& p) {
                                                         p.spinDepthDb = 20;
                                                         p.spinHz = 1;
                                                     },
                                                     true},
                                         ChannelCase{"RayleighHalfHertz", [](SignalParams& p) { p.rayleighHz = 0.5; },
                                                     false},
                                         ChannelCase{"WattersonModerate", wattersonModerate, false},
                                         ChannelCase{"WattersonFlutter", watterson(10, 0.5), true},
                                         ChannelCase{"WattersonLowLatitudeDisturbed", watterson(10, 6), true},
                                         ChannelCase{"WattersonHighLatitudeDisturbed", watterson(30, 7), true}),
                         test::CaseName());

// The CCIR good channel (two paths, 0.1 Hz spread) at +6 dB: its slow fades are deep enough that some marks of
// the frame say little. Read again with the fades masked out, the characters whose marks the mask reaches lose
// those marks (B read as T where its dots were masked); that alone does not say a fade hid a character more or
// fewer, and the frame read whole is exact.
TEST(SlowFade, CharactersTheMaskReachesDoNotPutTheFrameInDoubt)
{
    for (std::uint32_t seed = 1; seed <= 11; ++seed) {
        SignalParams p = at10dB(seed);
        p.snrDb = 6;
        watterson(0.1, 0.5)(p);
        const Transmission transmission(hopsOf(synthesize(sent, p), p.sampleRate), dotHops);
        const std::vector<FoundFrame> frames = transmission.findFrames();
        ASSERT_EQ(frames.size(), 1u) << "seed " << seed;
        EXPECT_EQ(frames[0].text.substr(0, 27), frame.substr(0, 27)) << "seed " << seed;
    }
}

// Heard as energy, a steady tone's key-down power spreads as a tone in noise does, and a fluttering tone's as much
// as noise does: the diversity that the likelihoods take tells them apart. Through a spin fade the level sinks
// with the tone.
TEST(EnergyHearing, MeasuresTheDiversityAndFollowsTheFades)
{
    const auto heard = [](const std::function<void(SignalParams&)>& apply, double look) {
        SignalParams p = at10dB(2);
        apply(p);
        const std::vector<std::complex<double>> hops = hopsOf(synthesize(sent, p), p.sampleRate);
        return detail::hearEnergy(hops, dotHops, noiseOf(hops), look, hops.size() + 1);
    };
    const detail::EnergyHearing steady = heard([](SignalParams&) {}, 4);
    const detail::EnergyHearing flutter = heard([](SignalParams& p) { p.rayleighHz = 30; }, 4);
    EXPECT_GT(steady.diversity, 8);
    EXPECT_LT(flutter.diversity, 3);
    EXPECT_GE(flutter.together, 1);

    const detail::EnergyHearing spin = heard(
        [](SignalParams& p) {
            p.spinDepthDb = 20;
            p.spinHz = 0.5;
        },
        8);
    const auto [low, high] = std::minmax_element(spin.level.begin() + 500, spin.level.end() - 500);
    EXPECT_GT(20 * std::log10(*high / std::max(*low, 1e-12)), 10) << "the level did not follow the fade";
}

// Hops of no noise at all, and a tone that rises 40 dB at once out of a fade, longer than the level's steps can
// follow, still give a finite level everywhere, and finite evidence.
TEST(EnergyHearing, StaysFiniteWithoutNoiseAndThroughASuddenRise)
{
    std::vector<std::complex<double>> hops(20000);
    for (std::size_t h = 0; h < hops.size(); ++h) {
        const bool keyed = (h / 600) % 2 == 0;
        hops[h] = keyed ? std::complex<double>(h < 15000 ? 0.01 : 1.0, 0) : 0.0;
    }
    for (const double noise : {0.0, 1e-4}) {
        const detail::EnergyHearing heard = detail::hearEnergy(hops, 600, noise, 4, hops.size() + 1);
        EXPECT_TRUE(std::all_of(heard.level.begin(), heard.level.end(), [](double l) { return std::isfinite(l); }))
            << "noise " << noise;
        EXPECT_TRUE(std::isfinite(heard.diversity));
        const detail::Evidence evidence(heard, std::max(noise, 1e-30));
        EXPECT_TRUE(std::isfinite(evidence.tone(15000, 600).evidence)) << "noise " << noise;
    }
}

// A look's evidence is bounded, so that a reading cannot buy another mark's tone by running over a gap: over a
// strong mark it is about the bound, over a silent gap about its negative, never beyond.
TEST(EnergyEvidence, EachLookCountsForABoundedAmount)
{
    SignalParams p = at10dB(3);
    p.snrDb = 30;
    const std::vector<std::complex<double>> hops = hopsOf(synthesize("T", p), p.sampleRate);
    const detail::EnergyHearing heard = detail::hearEnergy(hops, dotHops, noiseOf(hops), 4, hops.size() + 1);
    const detail::Evidence evidence(heard, noiseOf(hops));
    // The dash starts after half a second of lead-in: 250 hops, and lasts 90 hops.
    const double bound = std::log(999.0) / heard.lookHops / heard.together;
    const detail::Evidence::Tone mark = evidence.tone(265, 60);
    const detail::Evidence::Tone gap = evidence.tone(50, 60);
    EXPECT_GT(mark.evidence, 0.8 * 60 * bound);
    EXPECT_LE(mark.evidence, 60 * bound + 1e-9);
    EXPECT_LT(gap.evidence, 0);
    EXPECT_GE(gap.evidence, -60 * bound - 1e-9);
}

// Noise 10 dB below a clear tone's power (0.125) in 2500 Hz, added to a recording.
void addNoise(std::vector<float>& samples, int rate, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0, static_cast<float>(std::sqrt(0.0125 * rate / 2 / 2500)));
    for (float& sample : samples) sample += noise(random);
}

// The lines the frame decoder takes for frames.
std::vector<std::string> frameLinesOf(const std::vector<std::string>& lines)
{
    std::vector<std::string> frames;
    for (const std::string& line : lines)
        if (!beaconFrameOf(line).empty()) frames.push_back(line);
    return frames;
}

// The recording decoded gives the frame once, with its marker before it, never wrong.
void expectOneFrameWithItsMarker(const std::vector<float>& samples, int rate)
{
    const std::vector<std::string> lines = test::linesOf(decodedText(samples, rate));
    const std::vector<std::string> frames = frameLinesOf(lines);
    ASSERT_EQ(frames.size(), 1u) << testing::PrintToString(lines);
    EXPECT_TRUE(frames[0].starts_with("HI HI DE QUALT1 A4")) << frames[0];
    EXPECT_TRUE(neverWrong(beaconFrameOf(frames[0]), frame)) << frames[0];
}

// A clear signal that fades to nothing for a second and a half in the middle of its frame is one transmission:
// its frame comes out once, with its marker, the fields in the fade in doubt, never as two pieces that hold no
// frame.
TEST(FadingSignal, ADropoutInsideTheFrameLeavesOneFrame)
{
    SignalParams p = at10dB(4);
    p.snrDb = 100;
    std::vector<float> samples = synthesize(sent, p);
    const auto rate = static_cast<std::size_t>(p.sampleRate);
    // The frame's pairs begin some 12 s in at 20 WPM; the signal drops out from 16 to 17.5 s.
    std::fill(samples.begin() + static_cast<std::ptrdiff_t>(16 * rate),
              samples.begin() + static_cast<std::ptrdiff_t>(35 * rate / 2), 0.0f);
    addNoise(samples, p.sampleRate, 11);
    expectOneFrameWithItsMarker(samples, p.sampleRate);
}

// A slow spin's null can sink a clear beacon below what the letter reader hears for longer than a transmission is
// held through a fade (3 s): the letter reader ends the transmission in the null, and neither part holds a frame.
// The two are read as one, and the frame comes out once, with its marker, never wrong.
TEST(FadingSignal, AFrameSplitByANullLongerThanTheHoldIsReadWhole)
{
    SignalParams p = at10dB(4);
    p.snrDb = 100;
    std::vector<float> samples = synthesize(sent, p);
    const auto rate = static_cast<std::size_t>(p.sampleRate);
    // The frame's pairs begin some 12 s in at 20 WPM; the signal sinks by 20 dB from 16 to 19.5 s.
    for (std::size_t i = 16 * rate; i < 39 * rate / 2; ++i)
        samples[i] *= static_cast<float>(std::pow(10.0, -20.0 / 20));
    addNoise(samples, p.sampleRate, 11);
    expectOneFrameWithItsMarker(samples, p.sampleRate);
}

// The beacon without noise or jitter, so that its marks can be found and cut where a test wants them.
SignalParams keyedExactly(std::uint32_t seed)
{
    SignalParams p = at10dB(seed);
    p.snrDb = 100;
    p.jitter = 0;
    return p;
}

// Where each mark of a recording lies, from the samples of a tone without noise: runs of samples whose tone
// stands above half its peak, a gap shorter than two periods bridged.
std::vector<std::pair<std::size_t, std::size_t>> marksOf(const std::vector<float>& samples, int rate)
{
    float peak = 0;
    for (const float s : samples) peak = std::max(peak, std::abs(s));
    const auto bridge = static_cast<std::size_t>(2 * rate / toneHz);
    std::vector<std::pair<std::size_t, std::size_t>> marks;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(samples[i]) < peak / 2) continue;
        if (!marks.empty() && i - marks.back().second <= bridge)
            marks.back().second = i;
        else
            marks.emplace_back(i, i);
    }
    return marks;
}

// A fade that takes a character's last mark and the next character whole: the character before the silence is
// as doubtful as the silence (4 without its dash reads as no cut number, or as E and more), and neither is shown.
TEST(FadingSignal, TheCharacterAFadeBeginsInIsInDoubt)
{
    const SignalParams p = keyedExactly(2);
    std::vector<float> samples = synthesize(sent, p);
    const auto marks = marksOf(samples, p.sampleRate);
    // The marker's 35 marks, A45's 12, TA's 3 and UT's 4: then 4's four dots, its dash (the 59th) and T.
    ASSERT_GE(marks.size(), 60u);
    const std::size_t dot = static_cast<std::size_t>(1.2 / p.wpm * p.sampleRate);
    std::fill(samples.begin() + static_cast<std::ptrdiff_t>(marks[58].first - dot / 2),
              samples.begin() + static_cast<std::ptrdiff_t>(marks[59].second + dot), 0.0f);
    addNoise(samples, p.sampleRate, 5);
    const Transmission transmission(hopsOf(samples, p.sampleRate), dotHops);
    const std::vector<FoundFrame> frames = transmission.findFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(neverWrong(frames[0].text, frame)) << frames[0].text;
    EXPECT_EQ(frames[0].text.substr(7, 2), "??") << frames[0].text;
    EXPECT_EQ(frames[0].text.substr(0, 6), frame.substr(0, 6)) << frames[0].text;
}

// A transmission whose letters already make a whole frame's (the marker sent three times) ends at the first short
// pause; a dropout of 0.6 s in its frame is one. The frame's two parts, neither a frame alone, are read as one: its
// frame comes out once, never wrong, where each part alone gave none.
TEST(FadingSignal, AFrameSplitByAShortDropoutIsReadWhole)
{
    const std::string thrice = "HI HI DE QUALT1 HI HI DE QUALT1 " + sent;
    const SignalParams p = keyedExactly(3);
    std::vector<float> samples = synthesize(thrice, p);
    const auto marks = marksOf(samples, p.sampleRate);
    // Three markers of 35 marks, A45's 12, TA's 3, UT's 4, 4T's 6, 6T's 6 and AB's 6: BB's first mark is the 143rd.
    ASSERT_GE(marks.size(), 143u);
    const auto from = static_cast<std::ptrdiff_t>(marks[142].first);
    std::fill(samples.begin() + from, samples.begin() + from + 3 * p.sampleRate / 5, 0.0f);
    addNoise(samples, p.sampleRate, 7);
    const std::vector<std::string> lines = test::linesOf(decodedText(samples, p.sampleRate));
    const std::vector<std::string> frames = frameLinesOf(lines);
    ASSERT_EQ(frames.size(), 1u) << testing::PrintToString(lines);
    EXPECT_TRUE(beaconFrameOf(frames[0]).starts_with("A4")) << frames[0];
    EXPECT_TRUE(neverWrong(beaconFrameOf(frames[0]), frame)) << frames[0];
}

struct FrameEndCase {
    const char* name;
    std::string text;  // sent
    double snrDb;
    bool pairsInDoubt;  // or read exactly
};

class FrameEndTest : public testing::TestWithParam<FrameEndCase> {};

// A beacon sends nothing for a while after its frame but its next frame. Keying a word gap after what was read as
// a frame, in a signal too weak to vouch for every mark, may be a pair the reading left out (a fade that took
// dashes makes one pair two): its pairs are in doubt, and the figure beside them; its kind, which no pair stands
// for, is not. A clear signal's sure frame, and a frame the next frame follows, keep their pairs.
TEST_P(FrameEndTest, KeyingAfterAFrameThatIsNoFramesPutsItsPairsInDoubt)
{
    const FrameEndCase& c = GetParam();
    for (std::uint32_t seed = 1; seed <= 3; ++seed) {
        SignalParams p = at10dB(seed);
        p.snrDb = c.snrDb;
        const Transmission transmission(hopsOf(synthesize(c.text, p), p.sampleRate), dotHops);
        const std::vector<FoundFrame> frames = transmission.findFrames();
        const auto first =
            std::find_if(frames.begin(), frames.end(), [](const FoundFrame& f) { return f.text.starts_with("A4"); });
        ASSERT_NE(first, frames.end()) << "seed " << seed;
        EXPECT_TRUE(neverWrong(first->text, frame)) << first->text << ", seed " << seed;
        if (c.pairsInDoubt)
            EXPECT_EQ(first->text.substr(2, 25), std::string(25, '?')) << "seed " << seed;
        else
            EXPECT_EQ(first->text.substr(0, 27), frame.substr(0, 27)) << "seed " << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Transmissions, FrameEndTest,
    testing::Values(FrameEndCase{"OnePairMoreInNoise", sent + " VE", -3, true},
                    FrameEndCase{"OnePairMoreClear", sent + " VE", 10, false},
                    FrameEndCase{"NextFrameAfterItInNoise",
                                 sent + " HI HI DE QUALT1 B10 VE 64 EB 4A AT TB UV 6E EE B4 VV AA XX", -3, false},
                    FrameEndCase{"NothingAfterItInNoise", sent, -3, false}),
    test::CaseName());

class SkimmedChannelTest : public testing::TestWithParam<ChannelCase> {};

// A beacon whose tone steps a few hertz from mark to mark, or that flutter spreads over neighbouring tones, is
// followed to its end as one signal, whether the skimmer finds it or it is given: its frame comes out, never wrong,
// and once.
TEST_P(SkimmedChannelTest, FrameComesOutOnceNeverWrong)
{
    for (const double given : {0.0, toneHz}) {
        SignalParams p = at10dB(5);
        GetParam().apply(p);
        const std::vector<std::string> lines = test::linesOf(decodedText(synthesize(sent, p), p.sampleRate, given));
        std::vector<std::string> frames;
        for (const std::string& line : lines)
            if (!beaconFrameOf(line).empty()) frames.push_back(beaconFrameOf(line));
        ASSERT_EQ(frames.size(), 1u) << testing::PrintToString(lines) << (given > 0 ? ", tone given" : "");
        EXPECT_TRUE(neverWrong(frames[0], frame)) << frames[0];
        if (GetParam().exact) {
            EXPECT_EQ(frames[0].substr(0, 27), frame.substr(0, 27));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Channels, SkimmedChannelTest,
                         testing::Values(ChannelCase{"ToneWander4Hz", [](SignalParams& p) { p.wanderHzRms = 4; }, true},
                                         ChannelCase{"ToneWander8Hz", [](SignalParams& p) { p.wanderHzRms = 8; },
                                                     false},
                                         ChannelCase{"ToneWander8HzAndJumps",
                                                     [](SignalParams& p) {
                                                         p.wanderHzRms = 8;
                                                         p.jumpsPerMinute = 4;
                                                     },
                                                     false},
                                         ChannelCase{"Flutter30Hz", [](SignalParams& p) { p.rayleighHz = 30; }, false},
                                         ChannelCase{"WattersonModerate", wattersonModerate, false}),
                         test::CaseName());

// A tone that takes a new offset 8 Hz rms about its centre every 0.25 s, sent slowly: the envelope summed over half
// a 15 WPM dot (40 ms) lost most of the tone wherever the follower had not caught up with its last step, cutting
// the transmission up (no frame at all); summed over 24 ms once the wander is seen, the frame reads exactly where
// the skimmer finds the tone.
class WanderingToneTest : public testing::TestWithParam<std::uint32_t> {};

TEST_P(WanderingToneTest, ReadExactlyAtFifteenWpm)
{
    SignalParams p = at10dB(GetParam());
    p.wpm = 15;
    p.wanderHzRms = 8;
    const std::vector<std::string> lines = test::linesOf(decodedText(synthesize(sent, p), p.sampleRate));
    std::vector<std::string> frames;
    for (const std::string& line : lines)
        if (!beaconFrameOf(line).empty()) frames.push_back(beaconFrameOf(line));
    ASSERT_EQ(frames.size(), 1u) << testing::PrintToString(lines);
    EXPECT_EQ(frames[0].substr(0, 27), frame.substr(0, 27));
}

INSTANTIATE_TEST_SUITE_P(Seeds, WanderingToneTest, testing::Values(1u, 2u, 3u, 4u, 5u, 6u));

// A satellite's spin: the gain swinging 10 dB, a null every 1.5 s, at +6 dB, so that the signal never sinks below
// -4 dB, where a steady one is read exactly. The letter reader's slicer misses a mark or takes a gap for a letter's
// in the fades and breaks a character up (0 as a T and another letter); the frame, read as a whole, is exact.
class SpinFadingTest : public testing::TestWithParam<double> {};

TEST_P(SpinFadingTest, ReadExactlyThroughTheFades)
{
    for (std::uint32_t seed = 1; seed <= 8; ++seed) {
        SignalParams p = at10dB(seed);
        p.wpm = GetParam();
        p.snrDb = 6;
        p.spinDepthDb = 10;
        p.spinHz = 2 / 3.0;
        const std::vector<std::string> lines = test::linesOf(decodedText(synthesize(sent, p), p.sampleRate));
        std::vector<std::string> frames;
        for (const std::string& line : lines)
            if (!beaconFrameOf(line).empty()) frames.push_back(beaconFrameOf(line));
        ASSERT_EQ(frames.size(), 1u) << testing::PrintToString(lines) << ", seed " << seed;
        EXPECT_EQ(frames[0].substr(0, 27), frame.substr(0, 27)) << "seed " << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(Speeds, SpinFadingTest, testing::Values(15.0, 20.0, 25.0),
                         [](const testing::TestParamInfo<double>& info) {
                             return std::to_string(static_cast<int>(info.param)) + "Wpm";
                         });

// A fade that sinks the beacon smoothly by so many dB and back over 3 s, centred on a mark.
struct SmoothFadeCase {
    const char* name;
    std::size_t centreMark;  // the mark the fade is deepest on: the marker's 35, A45's 12, then the pairs'
    double depthDb;
    std::size_t doubtFrom;  // the first place whose character and every one after it must be in doubt; 29: none
};

class SmoothFadeTest : public testing::TestWithParam<SmoothFadeCase> {};

// Read through a fade deep enough that the tone's marks there say little (a dot's time less than 10 dB above the
// noise), a frame whose every other character the frame read again with the fade masked out places where it was
// comes out whole; where the fade made one pair two (6T read as EE EE, the pair sent last left after the frame),
// every place after it is in doubt.
TEST_P(SmoothFadeTest, FrameReadThroughTheFadeIsExactOrInDoubtAfterIt)
{
    const SmoothFadeCase& c = GetParam();
    const SignalParams p = keyedExactly(2);
    std::vector<float> samples = synthesize(sent, p);
    const auto marks = marksOf(samples, p.sampleRate);
    ASSERT_GT(marks.size(), c.centreMark);
    const auto centre = static_cast<double>(marks[c.centreMark].first);
    const double width = 3.0 * p.sampleRate;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double x = (static_cast<double>(i) - centre) / width + 0.5;
        if (x <= 0 || x >= 1) continue;
        const double s = std::sin(std::numbers::pi * x);
        samples[i] *= static_cast<float>(std::pow(10.0, -c.depthDb * s * s / 20));
    }
    addNoise(samples, p.sampleRate, 5);
    const Transmission transmission(hopsOf(samples, p.sampleRate), dotHops);
    const std::vector<FoundFrame> frames = transmission.findFrames();
    ASSERT_EQ(frames.size(), 1u);
    const std::string& read = frames[0].text;
    EXPECT_TRUE(neverWrong(read, frame)) << read;
    EXPECT_EQ(read.substr(0, std::min<std::size_t>(c.doubtFrom, 27)),
              frame.substr(0, std::min<std::size_t>(c.doubtFrom, 27)))
        << read;
    if (c.doubtFrom < 27) {
        EXPECT_EQ(read.substr(c.doubtFrom, 27 - c.doubtFrom), std::string(27 - c.doubtFrom, '?')) << read;
    }
}

INSTANTIATE_TEST_SUITE_P(Fades, SmoothFadeTest,
                         testing::Values(SmoothFadeCase{"OnTheFirstPairs", 50, 22, 29},
                                         SmoothFadeCase{"OnTheLastPairs", 100, 20, 29},
                                         SmoothFadeCase{"ThatMakesOnePairTwo", 62, 20, 8}),
                         test::CaseName());

}  // namespace
}  // namespace qualt1::morse
