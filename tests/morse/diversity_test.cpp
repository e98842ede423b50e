// Several receivers' lines of one pass combined into one reception: each place of a frame as the receivers that
// read it surely agree, "?" where none did or two read it surely and differently, each transmission once.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "case_name.h"
#include "diversity.h"
#include "line_assembler.h"
#include "signal_generator.h"
#include "skimmer.h"

namespace qualt1::morse {
namespace {

using qualt1::test::PrintTo;

constexpr const char* sent = "A45TAUT4T6TABBBTTUA4A6ATUUUXX";

// A frame line a receiver decoded: its text as shown ('?' where in doubt), what it read in each place (the frame
// sent, unless told), sure in every place it shows, its kind letter at `time`.
SignalLine frameLine(const std::string& shown, double time, const std::string& reading = sent, bool marker = true)
{
    HeardFrame frame;
    frame.text = shown;
    frame.reading = reading;
    for (const char c : shown) frame.certainty.push_back(c == '?' ? 0.4 : 0.99);
    frame.time = time;
    frame.lastTime = time + 25;
    SignalLine line;
    line.text = withBeaconWordGaps((marker ? "HI HI DE QUALT1 " : "") + shown);
    line.time = marker ? time - 6 : time;
    line.toneHz = 700;
    line.snrDb = 5;
    line.frame = frame;
    return line;
}

SignalLine textLine(const std::string& text, double time, double toneHz = 700)
{
    SignalLine line;
    line.text = text;
    line.time = time;
    line.toneHz = toneHz;
    return line;
}

// A frame line whose frame came without its readings and certainties: no frame to weigh, only its line.
SignalLine withoutReadings(SignalLine line)
{
    line.frame->reading.clear();
    line.frame->certainty.clear();
    return line;
}

struct CombineCase {
    const char* name;
    std::vector<std::vector<SignalLine>> receivers;
    std::vector<std::string> lines;  // the combined lines' texts, in order
};

class CombineTest : public testing::TestWithParam<CombineCase> {};

TEST_P(CombineTest, EachTransmissionOnceEachPlaceAsTheSureReadingsAgree)
{
    std::vector<std::string> texts;
    for (const SignalLine& line : combineReceivers(GetParam().receivers)) texts.push_back(line.text);
    EXPECT_EQ(texts, GetParam().lines);
}

const std::string exact = "HI HI DE QUALT1 A45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX";

INSTANTIATE_TEST_SUITE_P(
    Receivers, CombineTest,
    testing::Values(
        CombineCase{
            "WhatOneLostTheOtherHeard",
            {{frameLine("A45TAUT4T6TAB??????4A6ATUUUXX", 30)}, {frameLine("A45TA????????BBTTUA4A6ATUUUXX", 31)}},
            {exact}},
        CombineCase{"TwoSureReadingsThatDifferAreInDoubt",
                    {{frameLine("A45TAUT4T6TABBBTTUA4A6ATUUUXX", 30)},
                     {frameLine("A45TAUT4T6TABBBTTUA4A6ATUU4XX", 30.5, "A45TAUT4T6TABBBTTUA4A6ATUU4XX")}},
                    {"HI HI DE QUALT1 A45 TA UT 4T 6T AB BB TT UA 4A 6A TU U? XX"}},
        CombineCase{
            "APlaceNoneReadSurelyStaysInDoubtWhateverTheyReadThere",
            {{frameLine("A45TAUT4T6TABBBTTUA4A6ATU??XX", 30)}, {frameLine("A45TAUT4T6TABBBTTUA4A6ATU??XX", 30)}},
            {"HI HI DE QUALT1 A45 TA UT 4T 6T AB BB TT UA 4A 6A TU ?? XX"}},
        CombineCase{"OneReceiverAloneGivesItsOwnFrame",
                    {{frameLine("A45TAUT4T6TABBBTTUA4A6ATU??XX", 30)}, {}},
                    {"HI HI DE QUALT1 A45 TA UT 4T 6T AB BB TT UA 4A 6A TU ?? XX"}},
        CombineCase{
            "FramesFurtherApartAreTwoTransmissions",
            {{frameLine("A45TAUT4T6TABBBTTUA4A6ATU??XX", 30)}, {frameLine("A45TAUT4T6TABBBTTUA4A6ATUUUXX", 34)}},
            {"HI HI DE QUALT1 A45 TA UT 4T 6T AB BB TT UA 4A 6A TU ?? XX", exact}},
        CombineCase{"TwoFramesOfOneReceiverAreNeverOne",
                    {{frameLine("A45TAUT4T6TABBBTTUA4A6ATU??XX", 30),
                      frameLine("A45TAUT4T6TABBBTTUA4A6ATUUUXX", 31, sent, false)}},
                    {"HI HI DE QUALT1 A45 TA UT 4T 6T AB BB TT UA 4A 6A TU ?? XX",
                     "A45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX"}},
        // A reading whose kind letter is in doubt is no frame the decoder shows: its places vouch for nothing.
        CombineCase{"AReadingWithoutItsKindVouchesForNothing",
                    {{frameLine("A45TAUT4T6TABBBTTUA4A6ATU??XX", 30)},
                     {frameLine("?45TAUT4T6TABBBTTUA4A6ATUVVXX", 30, "B45TAUT4T6TABBBTTUA4A6ATUVVXX")}},
                    {"HI HI DE QUALT1 A45 TA UT 4T 6T AB BB TT UA 4A 6A TU ?? XX"}},
        // The closing pair is never read: the surest reading's stands, however the others read it.
        CombineCase{"TheClosingPairIsTheSurestReadingsOwn",
                    {{frameLine("A45TAUT4T6TABBBTTUA4A6ATUUUXE", 30, "A45TAUT4T6TABBBTTUA4A6ATUUUXE")},
                     {frameLine("A45TAUT4T6TABBBTTUA4A6ATU??XX", 30)}},
                    {"HI HI DE QUALT1 A45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XE"}},
        CombineCase{"TheMarkerStandsWhereAnyReceiverHeardIt",
                    {{frameLine("A45TAUT4T6TABBBTTUA4A6ATU??XX", 30, sent, false)},
                     {frameLine("A45TAUT4T6TABBBTTUA4A6ATUUUXX", 30)}},
                    {exact}},
        // A marker heard on a line of its own before the frame is that transmission's; the same text two receivers
        // read alike at about the same time is one line; other text apart from the frames stays.
        CombineCase{"OtherLinesOnceAndNotWithinATransmission",
                    {{textLine("HI HI DE QU", 22), frameLine("A45TAUT4T6TABBBTTUA4A6ATUUUXX", 30, sent, false),
                      textLine("CQ CQ DE DL1ABC", 100)},
                     {frameLine("A45TAUT4T6TABBBTTUA4A6ATUUUXX", 30), textLine("CQ CQ DE DL1ABC", 100.4),
                      textLine("TEST", 200)}},
                    {exact, "CQ CQ DE DL1ABC", "TEST"}},
        CombineCase{"AnotherSignalsTextWithinATransmissionStays",
                    {{textLine("CQ CQ DE DL1ABC", 22, 1300), frameLine("A45TAUT4T6TABBBTTUA4A6ATUUUXX", 30)},
                     {frameLine("A45TAUT4T6TABBBTTUA4A6ATUUUXX", 30.5)}},
                    {"CQ CQ DE DL1ABC", exact}},
        // Each reading begins within 3 s of the one before: three receivers, one transmission.
        CombineCase{"ReadingsCloseOneAfterAnotherAreOneTransmission",
                    {{frameLine("A45TAUT4T6TAB??????4A6ATUUUXX", 30)},
                     {frameLine("A45TA????????BBTTUA4A6ATUUUXX", 32.5)},
                     {frameLine("A45TAUT4T6TABBBTTUA4A6ATU??XX", 34)}},
                    {exact}},
        CombineCase{"AFrameWithoutItsReadingsIsOnlyItsLine",
                    {{withoutReadings(frameLine("A45TAUT4T6TABBBTTUA4A6ATU??XX", 30))}},
                    {"HI HI DE QUALT1 A45 TA UT 4T 6T AB BB TT UA 4A 6A TU ?? XX"}}),
    [](const testing::TestParamInfo<CombineCase>& row) { return std::string(row.param.name); });

// The combined frame keeps the data each place was read with: the surest reading's tone, the best signal-to-noise
// ratio, the first start, and certainties that are the receivers' together.
TEST(CombineTest, TheCombinedFrameIsData)
{
    SignalLine first = frameLine("A45TAUT4T6TAB??????4A6ATUUUXX", 30);
    SignalLine second = frameLine("A45TA????????BBTTUA4A6ATUUUXX", 31);
    second.toneHz = 1200;
    second.snrDb = 9;
    const std::vector<SignalLine> lines = combineReceivers({{first}, {second}});
    ASSERT_EQ(lines.size(), 1u);
    const SignalLine& line = lines.front();
    EXPECT_EQ(line.time, 24);
    EXPECT_EQ(line.snrDb, 9);
    ASSERT_TRUE(line.frame.has_value());
    EXPECT_EQ(line.frame->text, sent);
    EXPECT_EQ(line.frame->time, 30);
    EXPECT_NEAR(line.frame->certainty[0], 1 - 0.01 * 0.01, 1e-9);  // both sure
    EXPECT_NEAR(line.frame->certainty[13], 0.99, 1e-9);            // the first alone
}

// The line assembler gives the frame the decoder read whole as it read it: its readings and certainties in each
// place, also where its kind letter is in doubt; a frame only its text shows is sure where it shows a character.
TEST(AssembledFrameTest, FramesComeWithTheirReadings)
{
    std::vector<std::optional<HeardFrame>> frames;
    LineAssembler assembler([&](const std::string&, double, const HeardFrame* frame) {
        frames.push_back(frame != nullptr ? std::optional(*frame) : std::nullopt);
    });
    const std::string shown = "?45TAUT4T6TABBBTTUA4A6ATU??XX", read = "A45TAUT4T6TABBBTTUA4A6ATUV6XX";
    double time = 10;
    for (std::size_t k = 0; k < shown.size(); ++k, time += 0.5)
        assembler.add({shown[k], time, shown[k] == '?' ? 0.3 : 0.9, true, read[k]});
    assembler.add({'\n', time, 1});
    for (const char c : std::string("A45TAUT4T6TABBBTTUA4A6ATU??XX")) assembler.add({c, time += 0.5, 1.0});
    assembler.add({'\n', time, 1});
    for (const char c : std::string("CQ DE")) assembler.add({c, time += 0.5, 1.0});
    assembler.finish();
    ASSERT_EQ(frames.size(), 3u);
    ASSERT_TRUE(frames[0].has_value());
    EXPECT_EQ(frames[0]->text, shown);
    EXPECT_EQ(frames[0]->reading, read);
    EXPECT_EQ(frames[0]->certainty[0], 0.3);
    EXPECT_EQ(frames[0]->time, 10);
    EXPECT_EQ(frames[0]->lastTime, 24);
    ASSERT_TRUE(frames[1].has_value());
    EXPECT_EQ(frames[1]->reading, frames[1]->text);
    EXPECT_EQ(frames[1]->certainty[1], 1.0);
    EXPECT_EQ(frames[1]->certainty[25], 0.0);
    EXPECT_EQ(frames[1]->time, 25);
    EXPECT_FALSE(frames[2].has_value());
}

// ---- Channels combined before they are decoded -------------------------------------------------------------

std::vector<float> combinedChannels(const std::vector<std::vector<float>>& channels, std::size_t block)
{
    ChannelCombiner combiner(8000, channels.size());
    std::vector<float> out;
    for (std::size_t at = 0; at < channels[0].size(); at += block) {
        std::vector<std::vector<float>> part;
        for (const auto& channel : channels)
            part.emplace_back(channel.begin() + static_cast<long>(at),
                              channel.begin() + static_cast<long>(std::min(channel.size(), at + block)));
        combiner.process(part, out);
    }
    combiner.finish(out);
    return out;
}

double meanPower(const std::vector<float>& samples)
{
    double sum = 0;
    for (const float s : samples) sum += static_cast<double>(s) * s;
    return sum / static_cast<double>(samples.size());
}

// The tone's power about a frequency over a stretch of samples.
double tonePower(const std::vector<float>& samples, double hz, std::size_t from, std::size_t count)
{
    std::complex<double> sum = 0;
    for (std::size_t i = from; i < from + count && i < samples.size(); ++i)
        sum += static_cast<double>(samples[i]) *
               std::polar(1.0, -2 * 3.14159265358979 * hz * static_cast<double>(i) / 8000);
    return std::norm(sum) / static_cast<double>(count);
}

std::vector<SignalLine> skimmed(const std::vector<float>& samples)
{
    Skimmer skimmer({8000, 0});
    skimmer.process(samples.data(), samples.size());
    skimmer.finish();
    return skimmer.takeLines();
}

// Noise alone comes out as noise of about the first channel's power, Gaussian still, and the decoder reads nothing in
// it; every sample comes out, however the samples come in.
TEST(ChannelCombinerTest, NoiseAloneStaysNoise)
{
    std::mt19937 random(7);
    std::normal_distribution<float> unit;
    std::vector<std::vector<float>> channels(2, std::vector<float>(8000 * 30 + 77));
    for (float& s : channels[0]) s = 0.05f * unit(random);
    for (float& s : channels[1]) s = 0.02f * unit(random);
    const std::vector<float> out = combinedChannels(channels, 800);
    ASSERT_EQ(out.size(), channels[0].size());
    EXPECT_GT(meanPower(out), meanPower(channels[0]) / 2);
    EXPECT_LT(meanPower(out), meanPower(channels[0]) * 2);
    double fourth = 0;
    for (const float s : out) fourth += std::pow(static_cast<double>(s), 4);
    EXPECT_NEAR(fourth / static_cast<double>(out.size()) / std::pow(meanPower(out), 2), 3.0, 0.2);  // Gaussian
    for (const SignalLine& line : skimmed(out)) ADD_FAILURE() << "noise read as " << line.text;
    EXPECT_EQ(combinedChannels(channels, 333), out);
}

// Each channel fades out for half the transmission, a different half: the combined tone stands as far above the
// noise all through as the stronger channel's (each alone falls 30 dB for half of it), and the frame is read whole.
TEST(ChannelCombinerTest, WhereOneChannelFadesTheOtherCarriesTheTone)
{
    SignalParams p;
    p.wpm = 20;
    p.toneHz = 800;
    p.snrDb = 100;
    p.seed = 3;
    const std::string transmission = "HI HI DE QUALT1 A45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX";
    std::vector<float> first = synthesize(transmission, p);
    std::vector<float> second = first;
    const std::size_t half = first.size() / 2;
    for (std::size_t i = 0; i < first.size(); ++i) (i < half ? first : second)[i] *= 0.0316f;
    std::mt19937 random(5);
    std::normal_distribution<float> unit;
    const float noise = static_cast<float>(std::sqrt(meanPower(second) / 40));
    for (auto* channel : {&first, &second})
        for (float& s : *channel) s += noise * unit(random);
    const std::vector<float> out = combinedChannels({first, second}, 800);
    // The tone's power over the noise's beside it, over four seconds.
    const auto snr = [](const std::vector<float>& samples, std::size_t from) {
        double noisePower = 0;
        for (const double hz : {1300.0, 1500.0, 1700.0}) noisePower += tonePower(samples, hz, from, 32000) / 3;
        return tonePower(samples, 800, from, 32000) / noisePower;
    };
    for (const std::size_t from : {half / 4, half + half / 4}) {
        EXPECT_GT(snr(out, from), 0.5 * std::max(snr(first, from), snr(second, from))) << from;
        EXPECT_LT(std::min(snr(first, from), snr(second, from)), 0.01 * snr(out, from)) << from;
    }
    std::vector<std::string> frames;
    for (const SignalLine& line : skimmed(out))
        if (line.frame) frames.push_back(line.frame->text);
    EXPECT_EQ(frames, std::vector<std::string>{"A45TAUT4T6TABBBTTUA4A6ATUUUXX"});
}

// A click, or a sample that is no number, changes nothing for long: a tone that one channel holds strongly and the
// other faintly stands as far above the noise ten seconds later as where there was none. (A click once made the
// weaker channel look the stronger for a moment, and each band was turned by a phase of its own, noise's where
// the faint channel holds none: the bands of the tone fell out of step for good.)
TEST(ChannelCombinerTest, AClickOrASampleThatIsNoNumberPassesSoon)
{
    std::mt19937 random(9);
    std::normal_distribution<float> unit;
    std::vector<std::vector<float>> channels(2, std::vector<float>(8000 * 30));
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < channels[c].size(); ++i)
            channels[c][i] =
                0.0005f * unit(random) +
                (c == 0 ? 0.02f : 0.0005f) *
                    static_cast<float>(std::sin(2 * 3.14159265358979 * 800 * static_cast<double>(i) / 8000 +
                                                1.3 * static_cast<double>(c)));
    const std::vector<float> steady = combinedChannels(channels, 800);
    for (const std::size_t at : {std::size_t{8000 * 5}, std::size_t{8000 * 7}})
        for (std::size_t i = at; i < at + 20; ++i) channels[0][i] = i % 2 == 0 ? 1.0f : -1.0f;
    channels[1][8000 * 6] = std::nanf("");
    channels[1][8000 * 6 + 1] = 1e30f;
    const std::vector<float> disturbed = combinedChannels(channels, 800);
    const auto snr = [](const std::vector<float>& samples, std::size_t from) {
        return tonePower(samples, 800, from, 32000) / tonePower(samples, 1500, from, 32000);
    };
    for (const std::size_t from : {std::size_t{8000 * 16}, std::size_t{8000 * 24}}) {
        EXPECT_GT(snr(disturbed, from), 0.7 * snr(steady, from)) << from;
        EXPECT_TRUE(std::isfinite(disturbed[from]));
    }
}

}  // namespace
}  // namespace qualt1::morse
