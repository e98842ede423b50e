/*
 * Pins the channel and mode tables to literal values. Each of the 24 channel rows is looked up by
 * number and compared field by field, with its conversion tried at 0 V and 2.5 V; further tests
 * cover what the Ch A and Ch B halves share, numbers outside the table and trailing blanks in
 * captions. Modes are looked up by their numeric code, and the caption then depends on the frame
 * kind.
 */
#include "channel_table.h"

#include <gtest/gtest.h>

#include <string>

#include "pair_value.h"

namespace qualt1 {
namespace {

struct ChannelCase {
    int number;
    FrameKind kind;
    // Counted from 1 in the 27-character frame: the kind letter is 1, the mode 2 and 3, so the
    // pair at place k starts at 2k + 2 (place 12 at 26).
    int firstCharacter;
    const char* caption;
    const char* unit;
    double atZero;       // value of a 0 V reading
    double atFullScale;  // value of a 2.5 V reading
};

// Captions and units are the program's exact texts, typos and blanks included.
const ChannelCase channelCases[] = {
    {1, FrameKind::A, 4, "Solar Current", "mA", 0, 1250},
    {2, FrameKind::A, 6, "3.3 Voltage", "V", 0, 3.7048192771084336},
    {3, FrameKind::A, 8, "Bus Voltage", "V", 0, 4.608433734939759},
    {4, FrameKind::A, 10, "3v3 Current", "mA", 0, 1785.7142857142856},
    {5, FrameKind::A, 12, "Ground Battery 1", "V", 0, 3.7048192771084336},
    {6, FrameKind::A, 14, "RX Voltage", "V", 0, 3.7048192771084336},
    {7, FrameKind::A, 16, "PA Temperature", "C", -50, 200},
    {8, FrameKind::A, 18, "OBC Temerature", "C", -50, 200},
    {9, FrameKind::A, 20, "Ground Battery 2", "V", 0, 4.307228915662651},
    {10, FrameKind::A, 22, "RX Current", "mA", 0, 320.5128205128205},
    {11, FrameKind::A, 24, "PA Current", "mA", 0, 2083.3333333333335},
    {12, FrameKind::A, 26, "Battery Temp", "C", -50, 200},
    {13, FrameKind::B, 4, "Solar Current", "mA", 0, 1250},
    {14, FrameKind::B, 6, "3.3 Voltage", "V", 0, 3.7048192771084336},
    {15, FrameKind::B, 8, "Bus Voltage", "V", 0, 4.608433734939759},
    {16, FrameKind::B, 10, "3v3 Curent", "mA", 0, 1785.7142857142856},
    {17, FrameKind::B, 12, "Ground Battery 1", "V", 0, 3.7048192771084336},
    {18, FrameKind::B, 14, "RX Voltage", "V", 0, 3.7048192771084336},
    {19, FrameKind::B, 16, "PA Temperature", "C", -50, 200},
    {20, FrameKind::B, 18, "OBC Temperature", "C", -50, 200},
    {21, FrameKind::B, 20, "Ground Battery 2", "V", 0, 4.307228915662651},
    {22, FrameKind::B, 22, "RX Current", "mA", 0, 320.5128205128205},
    {23, FrameKind::B, 24, "PA Current ", "mA", 0, 2083.3333333333335},
    {24, FrameKind::B, 26, "Battery Temp", "C", -50, 200},
};

class ChannelTableTest : public testing::TestWithParam<ChannelCase> {};

// EXPECT_EQ compares doubles exactly, so the expected values need all their digits: a conversion
// rearranged into an algebraically equal form can fail here in its last bit.
TEST_P(ChannelTableTest, RowMatches)
{
    const ChannelCase& c = GetParam();
    const Channel& ch = channel(c.number);
    EXPECT_EQ(ch.number, c.number);
    EXPECT_EQ(ch.kind, c.kind);
    EXPECT_EQ(ch.firstCharacter, c.firstCharacter);
    EXPECT_EQ(std::string(ch.caption), c.caption);
    EXPECT_EQ(std::string(ch.unit), c.unit);
    EXPECT_EQ(convert(ch.conversion, 0.0), c.atZero);
    EXPECT_EQ(convert(ch.conversion, 2.5), c.atFullScale);
    // Ch B numbers go on from 12, so channel 16 is place 4 of its kind. Comparing addresses
    // requires both lookups to return the same table entry, not an equal copy.
    const int place = c.kind == FrameKind::A ? c.number : c.number - 12;
    EXPECT_EQ(&channelOf(c.kind, place), &ch);
}

INSTANTIATE_TEST_SUITE_P(AllChannels, ChannelTableTest, testing::ValuesIn(channelCases),
                         [](const testing::TestParamInfo<ChannelCase>& p) {
                             // GoogleTest needs a unique name of letters, digits or underscores
                             // for each case; the channel number provides it.
                             return "Channel" + std::to_string(p.param.number);
                         });

// Captions are left out because some differ between the halves, such as "3v3 Current" on channel 4
// and "3v3 Curent" on channel 16.
TEST(ChannelTable, ChBChannelReadsTheFieldAndConversionOfItsChAChannel)
{
    for (int k = 1; k <= 12; ++k) {
        EXPECT_EQ(channel(k + 12).firstCharacter, channel(k).firstCharacter) << k;
        EXPECT_EQ(channel(k + 12).conversion, channel(k).conversion) << k;
    }
}

TEST(ChannelTable, CurrentDivisorIsTheComputedProductNotTheLiteral)
{
    // 0.007 * 200 is 1.4000000000000001; dividing by the literal 1.4 gives a different last bit for "6T".
    const double reading = strval("6T");
    // The reading is about 1.905 V and gives about 1360.544 mA with either divisor. Only an exact
    // comparison tells them apart; EXPECT_DOUBLE_EQ would allow a difference of a few last bits.
    EXPECT_EQ(convert(channel(4).conversion, reading), 1360.5442142857141);
    EXPECT_NE(convert(channel(4).conversion, reading), reading * 1000 / 1.4);
}

TEST(ChannelTable, PlaceholderAndOutOfRangeNumbers)
{
    // Both neighbours of the valid range 1 to 24 are tried, and values further out. The lookup
    // still returns a channel, recognisable by its number 0.
    for (int number : {0, -1, 25, 1000}) {
        EXPECT_EQ(channel(number).number, 0);
        EXPECT_EQ(std::string(channel(number).caption), "Option1");
        EXPECT_EQ(std::string(channel(number).unit), "");
    }
}

TEST(ChannelTable, TrimmedCaptionDropsOnlyTrailingBlanks)
{
    // Channel 23's caption ends in a blank, which goes; the blanks inside both captions stay.
    EXPECT_EQ(std::string(trimmedCaption(channel(23))), "PA Current");
    EXPECT_EQ(std::string(trimmedCaption(channel(5))), "Ground Battery 1");
}

struct ModeCase {
    double code;
    const char* captionA;  // nullptr: no caption
    const char* captionB;
};

class ModeTableTest : public testing::TestWithParam<ModeCase> {};

TEST_P(ModeTableTest, CaptionsByExactCode)
{
    const ModeCase& c = GetParam();
    const Mode* mode = findMode(c.code);
    // With no caption expected, the lookup must give a null pointer, and the test ends before the
    // mode is dereferenced.
    if (c.captionA == nullptr) {
        EXPECT_EQ(mode, nullptr);
        return;
    }
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(std::string(modeCaption(*mode, FrameKind::A)), c.captionA);
    EXPECT_EQ(std::string(modeCaption(*mode, FrameKind::B)), c.captionB);
}

// The code must match as a number: -0.0 equals 0 and finds SILENCE, while 44, 4.5, 1 and -45 lie
// near a known code or resemble one and must find nothing, so rounding or dropping the sign would
// fail.
INSTANTIATE_TEST_SUITE_P(Modes, ModeTableTest,
                         testing::Values(ModeCase{0, "Ch A - Mode SILENCE", "Ch B - Mode SILENCE"},
                                         ModeCase{-0.0, "Ch A - Mode SILENCE", "Ch B - Mode SILENCE"},
                                         ModeCase{45, "Ch A - Mode DEFAULT", "Ch B - Mode DEFAULT"},
                                         ModeCase{10, "Ch A - Mode SAFE", "Ch B - Mode SAFE"},
                                         ModeCase{15, "Ch A - Mode D-STAR", "Ch B - Mode D-STAR"},
                                         ModeCase{44, nullptr, nullptr}, ModeCase{4.5, nullptr, nullptr},
                                         ModeCase{1, nullptr, nullptr}, ModeCase{-45, nullptr, nullptr}));

}  // namespace
}  // namespace qualt1
