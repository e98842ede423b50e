// Several receivers' lines of one pass combined into one reception: each place of a frame as the receivers that
// read it surely agree, "?" where none did or two read it surely and differently, each transmission once.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "case_name.h"
#include "diversity.h"
#include "line_assembler.h"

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

}  // namespace
}  // namespace qualt1::morse
