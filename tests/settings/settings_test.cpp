#include "settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace qualt1 {
namespace {

struct ConfCase {
    const char* name;
    std::string text;
    std::optional<std::string> imagePath;
    bool showButton;
};

class ReadconfTest : public testing::TestWithParam<ConfCase> {};

TEST_P(ReadconfTest, Effects)
{
    Settings settings;
    readconfText(GetParam().text, settings);
    EXPECT_EQ(settings.imagePath, GetParam().imagePath);
    EXPECT_EQ(settings.showSnapshotButton, GetParam().showButton);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ReadconfTest,
    testing::Values(
        ConfCase{"Empty", "", std::nullopt, true}, ConfCase{"OnlyBlankLines", "\n\r\n\n", std::nullopt, true},
        ConfCase{"ScreenshotYes", "SCREENSHOT=YES", std::nullopt, true},
        ConfCase{"ScreenshotYesLowerCase", "screenshot = yes", std::nullopt, true},
        ConfCase{"ScreenshotNo", "SCREENSHOT=NO", std::nullopt, false},
        ConfCase{"ScreenshotNoLowerCase", "SCREENSHOT=no", std::nullopt, false},
        ConfCase{"ScreenshotEmpty", "SCREENSHOT=", std::nullopt, false},
        ConfCase{"ScreenshotOther", "SCREENSHOT=1", std::nullopt, false},
        ConfCase{"BlanksAroundKey", "  SCREENSHOT  =NO", std::nullopt, false},
        ConfCase{"TabIsNotTrimmed", "SCREENSHOT=\tNO", std::nullopt, false},
        ConfCase{"ImagePathKeepsCaseAndInnerBlank", "image_path = /home/Ham/My Shots/ ", "/home/Ham/My Shots/", true},
        ConfCase{"ImagePathWithoutSeparatorAsItStands", "IMAGE_PATH=/tmp/shot", "/tmp/shot", true},
        ConfCase{"SecondEqualsStaysInValue", "IMAGE_PATH=/a=b/", "/a=b/", true},
        ConfCase{"CommentLine", "# IMAGE_PATH=x\n#SCREENSHOT=NO", std::nullopt, true},
        ConfCase{"LineWithoutEquals", "SCREENSHOT NO", std::nullopt, true},
        ConfCase{"UnknownKey", "COLOUR=RED", std::nullopt, true},
        ConfCase{"LaterLineOverrides", "SCREENSHOT=NO\nIMAGE_PATH=/a/\nSCREENSHOT=Yes\nIMAGE_PATH=/b/", "/b/", true},
        ConfCase{"CrLfLines", "IMAGE_PATH=/a/\r\nSCREENSHOT=NO\r\n", "/a/", false},
        ConfCase{"LastLineWithoutEnding", "SCREENSHOT=YES\nSCREENSHOT=NO", std::nullopt, false},
        ConfCase{"ByteOrderMark", "\xEF\xBB\xBFSCREENSHOT=NO\n", std::nullopt, false},
        ConfCase{"EmptyValueForImagePath", "IMAGE_PATH=", "", true},
        ConfCase{"LoneCrStaysInTheLine", "SCREENSHOT=NO\rSCREENSHOT=YES", std::nullopt, false}),
    [](const testing::TestParamInfo<ConfCase>& p) { return std::string(p.param.name); });

struct LimitCase {
    const char* name;
    std::string text;
    std::map<int, Limits> limits;
};

class LimitTest : public testing::TestWithParam<LimitCase> {};

TEST_P(LimitTest, ReadOrSkipped)
{
    Settings settings;
    readconfText(GetParam().text, settings);
    EXPECT_EQ(settings.limits, GetParam().limits);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LimitTest,
    testing::Values(LimitCase{"Plain", "LIMIT_5 = 3.2 4.2", {{5, {3.2, 4.2}}}},
                    LimitCase{"LowerCaseKeyManyBlanks", "limit_24=  -20   45.5 ", {{24, {-20, 45.5}}}},
                    LimitCase{"Integers", "LIMIT_1=0 1500\r\nLIMIT_13=10 20", {{1, {0, 1500}}, {13, {10, 20}}}},
                    LimitCase{"LaterLineOverrides", "LIMIT_7=0 10\nLIMIT_7=5 6", {{7, {5, 6}}}},
                    LimitCase{"EqualBounds", "LIMIT_2=1 1", {{2, {1, 1}}}},
                    LimitCase{"LowAboveHigh", "LIMIT_2=5 1", {}}, LimitCase{"OneNumber", "LIMIT_2=5", {}},
                    LimitCase{"ThreeNumbers", "LIMIT_2=1 2 3", {}}, LimitCase{"CommaDecimal", "LIMIT_2=1,5 2", {}},
                    LimitCase{"NotANumber", "LIMIT_2=low high", {}}, LimitCase{"ChannelZero", "LIMIT_0=1 2", {}},
                    LimitCase{"Channel25", "LIMIT_25=1 2", {}}, LimitCase{"NoChannel", "LIMIT_=1 2", {}},
                    LimitCase{"ChannelWithLetters", "LIMIT_5A=1 2", {}}, LimitCase{"Infinite", "LIMIT_3=0 inf", {}},
                    LimitCase{"BadLineKeepsEarlierGoodOne", "LIMIT_4=1 2\nLIMIT_4=x", {{4, {1, 2}}}}),
    [](const testing::TestParamInfo<LimitCase>& p) { return std::string(p.param.name); });

TEST(ReadconfFile, MissingFileLeavesTheDefaults)
{
    Settings settings;
    EXPECT_FALSE(readconfFile("/nonexistent/conf.ini", settings));
    EXPECT_EQ(settings.imagePath, std::nullopt);
    EXPECT_TRUE(settings.showSnapshotButton);
}

TEST(ReadconfFile, FilesAppliedInOrderOverride)
{
    const auto dir = std::filesystem::temp_directory_path() / "qualt1-settings-test";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "first.ini") << "IMAGE_PATH=/first/\r\nSCREENSHOT=NO\r\n";
    std::ofstream(dir / "second.ini") << "IMAGE_PATH=/second/\n";
    Settings settings;
    EXPECT_TRUE(readconfFile(dir / "first.ini", settings));
    EXPECT_TRUE(readconfFile(dir / "second.ini", settings));
    EXPECT_EQ(settings.imagePath, "/second/");
    EXPECT_FALSE(settings.showSnapshotButton);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qualt1
