// The batch decoder's CSV row, read back: the frame each literal row stands for, and the rows that are none.
#include "frame_format.h"

#include <gtest/gtest.h>

#include "case_name.h"

#include <optional>
#include <ostream>
#include <string>

namespace qualt1 {
namespace {

using qualt1::test::PrintTo;

const std::string workedExampleRow =
    "A,1,1,45,19.84127,0.9409064757831325,2.340791738674699,1360.5442142857141,0.882099834939759,"
    "3.7048192771084336,-50,17.460317000000003,2.2561675280722895,249.28774871794872,66.13756666666667,"
    "21.428570999999998,";

struct RowCase {
    const char* name;
    std::string row;
    std::string characters;  // the frame's 27 characters read, "??" where a field or the mode was not
    double mode;
    std::uint64_t number, line;
    double time;
    bool utc;
};

class CsvRowReadTest : public testing::TestWithParam<RowCase> {};

// Each row gives back the frame it was written from, and written again it is the same row from its mode on.
TEST_P(CsvRowReadTest, GivesTheFrameItWasWrittenFrom)
{
    const RowCase& c = GetParam();
    const std::optional<CsvRow> read = readCsvRow(c.row);
    ASSERT_TRUE(read.has_value()) << c.row;
    std::string characters(1, kindLetter(read->frame.kind));
    characters += read->frame.modeUnread() ? std::string("??") : std::string(read->frame.modeText.text());
    for (int place = 1; place <= channelsPerKind; ++place)
        characters +=
            read->frame.unrecognised(place) ? std::string("??") : std::string(read->frame.fields[place - 1].text());
    EXPECT_EQ(characters, c.characters);
    EXPECT_EQ(read->frame.mode, c.mode);
    EXPECT_EQ(read->number, c.number);
    EXPECT_EQ(read->line, c.line);
    EXPECT_EQ(read->time, c.time);
    EXPECT_EQ(read->utc, c.utc);
    std::string again;
    appendCsvRow(again, NumberedFrame{read->frame, read->number, read->line, read->time, read->utc});
    std::string row = c.row;
    if (row.ends_with('\r')) row.pop_back();
    // From the mode on (the numbers before it may have been edited away).
    const auto fromMode = [](const std::string& text) {
        std::size_t at = 0;
        for (int comma = 0; comma < 3; ++comma) at = text.find(',', at) + 1;
        return text.substr(at);
    };
    EXPECT_EQ(fromMode(again), fromMode(row + "\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CsvRowReadTest,
    testing::Values(
        RowCase{"WorkedExample", workedExampleRow, "A45TAUT4T6TABBBTTUA4A6ATUUU", 45, 1, 1, -1, false},
        RowCase{"CrLfExport", workedExampleRow + "\r", "A45TAUT4T6TABBBTTUA4A6ATUUU", 45, 1, 1, -1, false},
        RowCase{"UtcTime", "A,3,7," + workedExampleRow.substr(6) + ",2024-05-04T23:17:10.250Z",
                "A45TAUT4T6TABBBTTUA4A6ATUUU", 45, 3, 7, 1714864630.25, true},
        RowCase{"SecondsIntoARecording", workedExampleRow + ",12.5", "A45TAUT4T6TABBBTTUA4A6ATUUU", 45, 1, 1, 12.5,
                false},
        RowCase{"UnrecognisedFields",
                "A,2,3,45,19.84127,0.9409064757831325,0,1360.5442142857141,0.882099834939759,3.7048192771084336,-50,"
                "17.460317000000003,2.2561675280722895,249.28774871794872,66.13756666666667,-50,3 12",
                "A45TAUT??6TABBBTTUA4A6ATU??", 45, 2, 3, -1, false},
        RowCase{"NumbersEditedAway", "A,,x" + workedExampleRow.substr(5), "A45TAUT4T6TABBBTTUA4A6ATUUU", 45, 0, 0, -1,
                false},
        RowCase{"ModeNotRead",
                "B,2,4,0,575.396825,3.0579460648192773,3.438037874819277,935.3741499999999,0.47045324530120486,"
                "0.4116465896385542,25.396825,160.31746,3.07659209,305.2503051282052,892.8571416666665,"
                "-14.285713999999999,mode",
                "B??VE64EB4AATTBUV6EEEB4VVAA", 0, 2, 4, -1, false}),
    qualt1::test::CaseName());

TEST(CsvRowRead, RowsThatAreNotFramesGiveNothing)
{
    const std::string& good = workedExampleRow;
    for (const std::string& row :
         {std::string("kind,frame,line,mode,ch1,ch2,ch3,ch4,ch5,ch6,ch7,ch8,ch9,ch10,ch11,ch12,unrecognised"),
          std::string("A,1,1,45"), std::string(""), "C" + good.substr(1), good.substr(0, good.size() - 1),
          good + "13",                                       // channel 13 is a Ch B channel
          good + ",yesterday",                               // no time
          "A,1,1,45,0.5" + good.substr(good.find(",0.94")),  // no field gives 0.5 on channel 1
          "A,1,1,4.5" + good.substr(8),                      // a mode of two figures is whole
          good + "5"}) {                                     // channel 5 was read: it is no unrecognised one
        EXPECT_FALSE(readCsvRow(row).has_value()) << row;
    }
}

}  // namespace
}  // namespace qualt1
