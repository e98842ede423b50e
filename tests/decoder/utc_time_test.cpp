// UTC times read from the command line and from recordings' file names, and written in ISO 8601.
#include <gtest/gtest.h>

#include "case_name.h"

#include <optional>
#include <string>

#include "utc_time.h"

namespace qualt1 {
namespace {

using qualt1::test::PrintTo;

// The reference time of the reading and the writing cases, 2570 s (42 min 50 s) before midnight at
// 1714867200. As may4 is a whole number this size, a double holds may4 + 0.25 exactly.
constexpr double may4 = 1714864630;  // 2024-05-04T23:17:10Z

struct ParseCase {
    const char* name;
    const char* text;
    // Empty when the text must be refused. The epoch is 0.0 and a real time, so a refusal can't be
    // told by a zero; the tests compare has_value() first.
    std::optional<double> expected;
};

class ParseIsoTimeTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseIsoTimeTest, ReadsOnlyATime)
{
    const ParseCase& c = GetParam();
    const std::optional<double> got = parseIsoTime(c.text);
    // ASSERT rather than EXPECT: it leaves the test when only one side has a value, so *c.expected
    // below is never read from an empty optional.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
    if (got) {
        // Four units in the last place are allowed, about a microsecond at 1.7e9 seconds, so a
        // lost quarter of a second still fails.
        EXPECT_DOUBLE_EQ(*got, *c.expected);
    }
}

// An offset is taken off the clock time: 01:17:10 on 5 May at +02:00 is 23:17:10 on 4 May, and
// 21:47:10 at -0130 gains an hour and a half to give the same. A text without a zone counts as
// UTC. Years divisible by 100 are leap years only if divisible by 400, so 29 February is refused
// in 2100 and read in 2000. "Zulu" starts with a valid Z yet is refused: nothing may follow the
// time.
INSTANTIATE_TEST_SUITE_P(Times, ParseIsoTimeTest,
                         testing::Values(ParseCase{"Zulu", "2024-05-04T23:17:10Z", may4},
                                         ParseCase{"NoZone", "2024-05-04T23:17:10", may4},
                                         ParseCase{"Space", "2024-05-04 23:17:10Z", may4},
                                         ParseCase{"Fraction", "2024-05-04T23:17:10.25Z", may4 + 0.25},
                                         ParseCase{"EastOffset", "2024-05-05T01:17:10+02:00", may4},
                                         ParseCase{"WestOffsetNoColon", "2024-05-04T21:47:10-0130", may4},
                                         ParseCase{"LeapDay", "2024-02-29T00:00:00Z", 1709164800},
                                         ParseCase{"Epoch", "1970-01-01T00:00:00Z", 0.0},
                                         ParseCase{"NotALeapYear", "2023-02-29T00:00:00Z", std::nullopt},
                                         ParseCase{"CenturyNotLeap", "2100-02-29T00:00:00Z", std::nullopt},
                                         ParseCase{"FourHundredLeap", "2000-02-29T12:00:00Z", 951825600},
                                         ParseCase{"YearZero", "0000-01-01T00:00:00Z", -62167219200.0},
                                         ParseCase{"DayZero", "2024-05-00T00:00:00Z", std::nullopt},
                                         ParseCase{"Month13", "2024-13-01T00:00:00Z", std::nullopt},
                                         ParseCase{"Hour24", "2024-05-04T24:00:00Z", std::nullopt},
                                         ParseCase{"DateOnly", "2024-05-04", std::nullopt},
                                         ParseCase{"TrailingText", "2024-05-04T23:17:10Zulu", std::nullopt},
                                         ParseCase{"EmptyFraction", "2024-05-04T23:17:10.Z", std::nullopt},
                                         ParseCase{"Empty", "", std::nullopt}),
                         qualt1::test::CaseName());

class FileNameTimeTest : public testing::TestWithParam<ParseCase> {};

TEST_P(FileNameTimeTest, TheLastTimeInTheNameCounts)
{
    const ParseCase& c = GetParam();
    const std::optional<double> got = timeInFileName(c.text);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
    if (got) {
        EXPECT_DOUBLE_EQ(*got, *c.expected);
    }
}

// Only the part after the last slash counts: the folder's 2023 time is passed over for the file's
// own, and a time in a folder alone gives none. Dashes or colons may part hours, minutes and
// seconds.
INSTANTIATE_TEST_SUITE_P(
    Names, FileNameTimeTest,
    testing::Values(ParseCase{"GroundStationNetwork", "satnogs_9417632_2024-05-04T23-17-10.ogg", may4},
                    ParseCase{"Colons", "pass 2024-05-04T23:17:10.wav", may4},
                    ParseCase{"InAFolder", "/data/2023-01-01T00-00-00/qualt1_2024-05-04T23-17-10.flac", may4},
                    ParseCase{"FolderOnly", "/data/2024-05-04T23-17-10/recording.wav", std::nullopt},
                    ParseCase{"TwoTimesTheLast", "2020-01-01T00-00-00_to_2024-05-04T23-17-10.wav", may4},
                    ParseCase{"NoTime", "recording.wav", std::nullopt},
                    ParseCase{"DateOnly", "beacon_2024-05-04.wav", std::nullopt},
                    ParseCase{"NoSuchDay", "pass_2024-02-30T10-00-00.wav", std::nullopt}),
    qualt1::test::CaseName());

// A part of a name written like a time that is no real one is found for the message; a real time, or none at all,
// gives nothing to say.
TEST(FileNameTime, ImpossibleTimeIsNamed)
{
    EXPECT_EQ(impossibleTimeInFileName("pass_2024-02-30T10-00-00.wav"), "2024-02-30T10-00-00");
    // The text comes back as the name writes it, colons or dashes kept, without the folder, the
    // word before it or the extension.
    EXPECT_EQ(impossibleTimeInFileName("/x/pass 2024-05-04T25:00:00.wav"), "2024-05-04T25:00:00");
    EXPECT_EQ(impossibleTimeInFileName("pass_2024-13-01T10-00-00.wav"), "2024-13-01T10-00-00");
    EXPECT_EQ(impossibleTimeInFileName("satnogs_9417632_2024-05-04T23-17-10.ogg"), std::nullopt);
    // The impossible time stands first but a real one follows, so the name still gives a time and
    // nothing is reported.
    EXPECT_EQ(impossibleTimeInFileName("2024-02-30T10-00-00_then_2024-05-04T23-17-10.ogg"), std::nullopt);
    EXPECT_EQ(impossibleTimeInFileName("recording.wav"), std::nullopt);
    EXPECT_EQ(impossibleTimeInFileName("/data/2024-02-30T10-00-00/recording.wav"), std::nullopt);
}

struct FormatCase {
    const char* name;
    double seconds;
    const char* expected;
};

class IsoTimeFormatTest : public testing::TestWithParam<FormatCase> {};

TEST_P(IsoTimeFormatTest, ToTheMillisecond)
{
    std::string out;
    appendIsoTime(out, GetParam().seconds);
    EXPECT_EQ(out, GetParam().expected);
}

// -1.5 s must be split downwards, into -2 s and 0.5 s, to give 58.500; cutting towards zero would
// leave a negative fraction. Near the year 9999 a double's steps are about 0.03 ms, fine enough
// for .999 to stay .999 and not round up into the year 10000.
INSTANTIATE_TEST_SUITE_P(Formats, IsoTimeFormatTest,
                         testing::Values(FormatCase{"Whole", may4, "2024-05-04T23:17:10.000Z"},
                                         FormatCase{"Fraction", may4 + 0.25, "2024-05-04T23:17:10.250Z"},
                                         // Rounding to the millisecond carries into the next day.
                                         FormatCase{"CarryIntoTheNextDay", 1714867199.9996, "2024-05-05T00:00:00.000Z"},
                                         FormatCase{"LeapDay", 1709164800, "2024-02-29T00:00:00.000Z"},
                                         FormatCase{"Epoch", 0, "1970-01-01T00:00:00.000Z"},
                                         FormatCase{"BeforeTheEpoch", -1.5, "1969-12-31T23:59:58.500Z"},
                                         FormatCase{"CenturyNotLeap", 4107542400, "2100-03-01T00:00:00.000Z"},
                                         FormatCase{"LastOfTheYears", 253402300799.999, "9999-12-31T23:59:59.999Z"}),
                         qualt1::test::CaseName());

// A recording's start from its name, one rule for every part of the program: the time, or none with why.
TEST(RecordingStart, TimeOrWhyNot)
{
    EXPECT_EQ(recordingStart("satnogs_9417632_2024-05-04T23-17-10.ogg").utc, 1714864630.0);
    EXPECT_EQ(recordingStart("satnogs_9417632_2024-05-04T23-17-10.ogg").problem, "");
    EXPECT_FALSE(recordingStart("pass.wav").utc.has_value());
    EXPECT_EQ(recordingStart("pass.wav").problem, "");
    EXPECT_FALSE(recordingStart("pass_0000-01-01T00-00-00.wav").utc.has_value());
    EXPECT_EQ(recordingStart("pass_0000-01-01T00-00-00.wav").problem,
              "the time its name gives is before 1970 and is not used");
    EXPECT_FALSE(recordingStart("pass_2024-02-30T10-00-00.wav").utc.has_value());
    EXPECT_EQ(recordingStart("pass_2024-02-30T10-00-00.wav").problem,
              "'2024-02-30T10-00-00' in its name is no real date and time and is not used");
}

}  // namespace
}  // namespace qualt1
