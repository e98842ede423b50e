/*
 * Checks how settings are read from text and files and how single keys are written back. Reading
 * applies lines to an existing Settings object, so what a text does not mention keeps its value,
 * and several files can be laid over one another. A file that is skipped must leave the object as
 * it was and say why, except that a missing file gives no message. Writing changes the given keys
 * alone and is checked by comparing the whole text. Tests that need files work in temporary
 * folders with the process id in their names, so test programs running at once do not disturb each
 * other.
 */
#include "settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include "case_name.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

namespace qualt1 {
namespace {

using qualt1::test::PrintTo;

struct ConfCase {
    const char* name;
    std::string text;
    // No value means that no line set the path, which differs from an empty string, the result of
    // a line with nothing after its equals sign.
    std::optional<std::string> imagePath;
    bool showButton;
};

class ReadconfTest : public testing::TestWithParam<ConfCase> {};

// Each case starts from fresh settings, so a text without effect shows the defaults: no image
// path, and the button shown.
TEST_P(ReadconfTest, Effects)
{
    Settings settings;
    readconfText(GetParam().text, settings);
    EXPECT_EQ(settings.imagePath, GetParam().imagePath);
    EXPECT_EQ(settings.showSnapshotButton, GetParam().showButton);
}

// Only YES, in any case and with blanks around it, shows the button; every other value tried here
// hides it, even an empty one. If a lone CR ended a line, the last case would find a second line
// with YES and show the button. If the byte order mark were not passed over, the key behind it
// would be unknown and the button would stay.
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
    qualt1::test::CaseName());

struct LimitCase {
    const char* name;
    std::string text;
    // Channel number to its low and high bound. An empty map means that every line was refused.
    std::map<int, Limits> limits;
};

class LimitTest : public testing::TestWithParam<LimitCase> {};

TEST_P(LimitTest, ReadOrSkipped)
{
    Settings settings;
    readconfText(GetParam().text, settings);
    EXPECT_EQ(settings.limits, GetParam().limits);
}

// Channels run from 1 to 24: both ends are accepted, 0 and 25 are not. Equal bounds are kept, but
// a low bound above the high one drops the line. A value needs exactly two finite numbers with a
// decimal point. A bad line removes nothing, so channel 4 keeps the 1 and 2 of its earlier line.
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
    qualt1::test::CaseName());

TEST(ReadconfFile, MissingFileLeavesTheDefaults)
{
    Settings settings;
    EXPECT_FALSE(readconfFile("/nonexistent/conf.ini", settings));
    EXPECT_EQ(settings.imagePath, std::nullopt);
    EXPECT_TRUE(settings.showSnapshotButton);
}

TEST(ReadconfFile, FilesAppliedInOrderOverride)
{
    const auto dir = std::filesystem::temp_directory_path() / ("qualt1-settings-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete before they are read.
    std::ofstream(dir / "first.ini") << "IMAGE_PATH=/first/\r\nSCREENSHOT=NO\r\n";
    std::ofstream(dir / "second.ini") << "IMAGE_PATH=/second/\n";
    Settings settings;
    EXPECT_TRUE(readconfFile(dir / "first.ini", settings));
    EXPECT_TRUE(readconfFile(dir / "second.ini", settings));
    EXPECT_EQ(settings.imagePath, "/second/");
    // The second file has no SCREENSHOT line, so the NO of the first one stays while the path is
    // replaced.
    EXPECT_FALSE(settings.showSnapshotButton);
    std::filesystem::remove_all(dir);
}

namespace fs = std::filesystem;

// Each value differs from the one that ReadconfFileTest sets beforehand, so a file that was read
// can be told from one that was skipped.
constexpr char confText[] = "IMAGE_PATH=/read/\nSCREENSHOT=YES\nLIMIT_3=5 6\n";

void writeFile(const fs::path& file, const std::string& text)
{
    std::ofstream(file, std::ios::binary) << text;
}

// The settings, then a comment line that fills the file up to the size.
std::string confOfSize(std::size_t size)
{
    // The '#' turns the filling into a comment, so the settings stay the same at any size. The
    // size must be at least 46, the length of the settings and the '#', or resize() would cut into
    // them.
    std::string text = std::string(confText) + "#";
    text.resize(size, 'x');
    return text;
}

struct FileCase {
    const char* name;
    std::function<fs::path(const fs::path& folder)> make;  // makes conf.ini (or more) in an empty folder
    bool read;
    std::string messageEnd;  // how the message ends; empty: no message at all
    // Marks a case that relies on permission bits, which do not stop root from reading. It is
    // skipped when the tests run as root.
    bool rootReadsAnyway = false;
};

class ReadconfFileTest : public testing::TestWithParam<FileCase> {
protected:
    // The name holds only the process id, so cases run in one process share it. Clearing it first
    // gives each case an empty folder, even after an earlier run that ended early.
    void SetUp() override
    {
        folder_ = fs::temp_directory_path() / ("qualt1-settings-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override
    {
        // With an error_code these calls report a failure instead of throwing, so a case that made
        // no conf.ini, such as Missing, still gets its folder removed.
        std::error_code ignored;
        fs::permissions(folder_ / "conf.ini", fs::perms::owner_all, ignored);
        fs::remove_all(folder_, ignored);
    }
    fs::path folder_;
};

TEST_P(ReadconfFileTest, ReadOrSkippedWithAMessage)
{
    if (GetParam().rootReadsAnyway && ::geteuid() == 0) GTEST_SKIP() << "root reads any file";
    const fs::path file = GetParam().make(folder_);
    // The earlier values differ both from the defaults and from those in confText. A skipped file
    // that reset the settings, or was applied in part, would therefore show.
    Settings before;
    before.imagePath = "/kept/";
    before.showSnapshotButton = false;
    before.limits = {{3, {1, 2}}};
    Settings settings = before;
    // The text from before must be gone afterwards: a file that was read, or is missing, has to
    // leave the message empty.
    std::string message = "stale";
    EXPECT_EQ(readconfFile(file, settings, &message), GetParam().read);

    if (GetParam().read) {
        EXPECT_EQ(settings.imagePath, "/read/");
        EXPECT_TRUE(settings.showSnapshotButton);
        EXPECT_EQ(settings.limits, (std::map<int, Limits>{{3, {5, 6}}}));
    } else {
        EXPECT_EQ(settings.imagePath, before.imagePath);
        EXPECT_EQ(settings.showSnapshotButton, before.showSnapshotButton);
        EXPECT_EQ(settings.limits, before.limits);
    }
    if (GetParam().messageEnd.empty()) {
        EXPECT_EQ(message, "");
    } else {
        EXPECT_TRUE(message.starts_with("settings file '")) << message;
        EXPECT_TRUE(message.ends_with(GetParam().messageEnd)) << message;
    }
    // Nothing from the name may act on the terminal: no C0 control or DEL, and no C1 control in UTF-8.
    for (const char c : message) EXPECT_TRUE(c >= ' ' || c < 0) << "control character " << int(c);
    // DEL is 0x7F, above the blank, so the loop lets it pass. The bytes of a C1 control in UTF-8
    // are negative where char is signed and pass as well, so both are searched for separately.
    EXPECT_EQ(message.find('\x7f'), std::string::npos);
    EXPECT_EQ(message.find("\xc2\x9b"), std::string::npos);
}

fs::path regularFile(const fs::path& folder)
{
    writeFile(folder / "conf.ini", confText);
    return folder / "conf.ini";
}

// A folder is always refused with its name in the message. That makes it a simple way to test how
// odd names are shown, with no file contents needed.
fs::path folderNamed(const fs::path& folder, const std::string& name)
{
    fs::create_directory(folder / name);
    return folder / name;
}

fs::path linkTo(const fs::path& folder, const fs::path& target)
{
    // The target comes first and the link second. The target need not lie in the test folder,
    // which lets a case point conf.ini at a device.
    fs::create_symlink(target, folder / "conf.ini");
    return folder / "conf.ini";
}

// Links are followed before the kind of file is judged: one to a regular file is read, while one
// to a device is refused as a device. The message still gives the link's own name.
INSTANTIATE_TEST_SUITE_P(
    Files, ReadconfFileTest,
    testing::Values(FileCase{"RegularFile", regularFile, true, ""},
                    FileCase{"LinkToARegularFile",
                             [](const fs::path& f) {
                                 writeFile(f / "real.ini", confText);
                                 return linkTo(f, f / "real.ini");
                             },
                             true, ""},
                    FileCase{"ExactlyOneMegabyte",
                             [](const fs::path& f) {
                                 // The limit is inclusive: 1048576 bytes are read, and the next
                                 // case is refused for a single byte more.
                                 writeFile(f / "conf.ini", confOfSize(1024 * 1024));
                                 return f / "conf.ini";
                             },
                             true, ""},
                    FileCase{"OneMegabyteAndOneByte",
                             [](const fs::path& f) {
                                 writeFile(f / "conf.ini", confOfSize(1024 * 1024 + 1));
                                 return f / "conf.ini";
                             },
                             false, "/conf.ini' skipped: it is larger than 1 MB"},
                    FileCase{"Missing", [](const fs::path& f) { return f / "conf.ini"; }, false, ""},
                    FileCase{"Folder", [](const fs::path& f) { return folderNamed(f, "conf.ini"); }, false,
                             "/conf.ini' skipped: it is a folder"},
                    FileCase{"Fifo",
                             [](const fs::path& f) {
                                 // Opening a FIFO for reading normally waits for a writer, and
                                 // none ever comes here. The reader has to notice the kind of file
                                 // without being held up, or the test would hang.
                                 EXPECT_EQ(::mkfifo((f / "conf.ini").c_str(), 0600), 0);
                                 return f / "conf.ini";
                             },
                             false, "/conf.ini' skipped: it is a FIFO, not a regular file"},
                    FileCase{"DevZero", [](const fs::path&) { return fs::path("/dev/zero"); }, false,
                             "settings file '/dev/zero' skipped: it is a device, not a regular file"},
                    FileCase{"LinkToDevZero", [](const fs::path& f) { return linkTo(f, "/dev/zero"); }, false,
                             "/conf.ini' skipped: it is a device, not a regular file"},
                    FileCase{"PermissionDenied",
                             [](const fs::path& f) {
                                 // The file is written while that is still allowed, and its
                                 // permissions are taken away afterwards.
                                 regularFile(f);
                                 fs::permissions(f / "conf.ini", fs::perms::none);
                                 return f / "conf.ini";
                             },
                             false, "/conf.ini' skipped: Permission denied", true},
                    FileCase{"ControlCharactersInTheName",
                             [](const fs::path& f) { return folderNamed(f, "conf\x1b]0;owned\x07\r\n\t\x7f.ini"); },
                             false, R"(/conf\x1B]0;owned\x07\x0D\x0A\x09\x7F.ini' skipped: it is a folder)"},
                    FileCase{"C1ControlsBadUtf8AndReorderingInTheName",
                             [](const fs::path& f) {
                                 // The pieces hold a C1 control, a stray continuation byte, the
                                 // right-to-left override U+202E, an encoded surrogate and a lead
                                 // byte with nothing after it. All are expected as \xNN, byte by
                                 // byte. The string is split because b, c, d and e are hex digits
                                 // and would otherwise be taken into the escape before them.
                                 return folderNamed(f,
                                                    "a\xc2\x9b"
                                                    "b\x9b"
                                                    "c\xe2\x80\xae"
                                                    "d\xed\xa0\x80"
                                                    "e\xc3");
                             },
                             false, R"(/a\xC2\x9Bb\x9Bc\xE2\x80\xAEd\xED\xA0\x80e\xC3' skipped: it is a folder)"},
                    FileCase{"QuoteBackslashAndUtf8InTheName",
                             [](const fs::path& f) { return folderNamed(f, "M\xc3\xbcller \"x\\y\""); }, false,
                             "/M\xc3\xbcller \"x\\\\y\"' skipped: it is a folder"}),
    qualt1::test::CaseName());

struct WriteCase {
    const char* name;
    std::string before;
    ConfKeys keys;
    std::string after;
};

class WriteconfTextTest : public testing::TestWithParam<WriteCase> {};

// The keys get their values, and whatever else the file holds stays as the user wrote it.
TEST_P(WriteconfTextTest, SetsTheKeysAndKeepsTheRest)
{
    // The whole text is compared, so a changed blank, comment or line end anywhere in it counts as
    // a failure.
    const std::string written = writeconfText(GetParam().before, GetParam().keys);
    EXPECT_EQ(written, GetParam().after);
    // Written again with the same keys, nothing changes.
    EXPECT_EQ(writeconfText(written, GetParam().keys), written);
}

// An existing line keeps everything up to its equals sign and gets a blank and the new value:
// "listen_udp=1234" becomes "listen_udp= 7355". Of two lines with the same key the last is
// changed, as that is the one reading obeys. A key without a line is added at the end as "KEY =
// value", after closing an unfinished last line and with the line end the file already uses. A
// commented line does not count as the key's line.
INSTANTIATE_TEST_SUITE_P(
    Texts, WriteconfTextTest,
    testing::Values(
        WriteCase{"EmptyFile", "", {{"LISTEN_UDP", "7355"}}, "LISTEN_UDP = 7355\n"},
        WriteCase{"AddedAfterTheRest",
                  "# my station\nIMAGE_PATH=/pics/\n",
                  {{"LISTEN_FROM", "UDP"}, {"LISTEN_UDP", "127.0.0.1:7355"}},
                  "# my station\nIMAGE_PATH=/pics/\nLISTEN_FROM = UDP\nLISTEN_UDP = 127.0.0.1:7355\n"},
        WriteCase{
            "LastLineWithoutItsEnd", "SCREENSHOT=NO", {{"LISTEN_UDP", "7355"}}, "SCREENSHOT=NO\nLISTEN_UDP = 7355\n"},
        WriteCase{"KeyInAnyCaseReplacedInPlace",
                  "listen_udp=1234\nSCREENSHOT=NO\n",
                  {{"LISTEN_UDP", "7355"}},
                  "listen_udp= 7355\nSCREENSHOT=NO\n"},
        WriteCase{"OnlyTheLastOfTwoLinesCounts",
                  "LISTEN_UDP=1\nLISTEN_UDP=2\n",
                  {{"LISTEN_UDP", "3"}},
                  "LISTEN_UDP=1\nLISTEN_UDP= 3\n"},
        WriteCase{"CommentedKeyLeftAlone", "#LISTEN_UDP=1\n", {{"LISTEN_UDP", "2"}}, "#LISTEN_UDP=1\nLISTEN_UDP = 2\n"},
        WriteCase{"WindowsLineEndsKept",
                  "\xEF\xBB\xBFSCREENSHOT=NO\r\n",
                  {{"LISTEN_FROM", "DEVICE"}},
                  "\xEF\xBB\xBFSCREENSHOT=NO\r\nLISTEN_FROM = DEVICE\r\n"},
        // A device name is outside text: a line break in it must not start a line of its own.
        WriteCase{"ControlCharactersTakenOut",
                  "",
                  {{"LISTEN_DEVICE", "alsa\nIMAGE_PATH=/evil/\r\x01"}},
                  "LISTEN_DEVICE = alsaIMAGE_PATH=/evil/\n"}),
    qualt1::test::CaseName());

// Ties the two directions together: what the writer produces must be understood by the reader.
// LISTEN_FROM goes in as "udp" and comes back as "UDP", while the device name and the address keep
// their case.
TEST(WriteconfTextTest, WhatIsWrittenReadsBack)
{
    Settings settings;
    readconfText(writeconfText("SCREENSHOT=NO\n", {{"LISTEN_FROM", "udp"},
                                                   {"LISTEN_DEVICE", "alsa_input.usb-Burr-Brown.analog-mono"},
                                                   {"LISTEN_UDP", "0.0.0.0:7355"}}),
                 settings);
    EXPECT_FALSE(settings.showSnapshotButton);
    EXPECT_EQ(settings.listenFrom, "UDP");
    EXPECT_EQ(settings.listenDevice, "alsa_input.usb-Burr-Brown.analog-mono");
    EXPECT_EQ(settings.listenUdp, "0.0.0.0:7355");
}

// The archive and the station are read as they stand: a file name or address keeps its case, a station name its
// inner blanks; a later line overrides.
TEST(ReadconfArchiveTest, ArchiveAndStationAsTheyStand)
{
    Settings settings;
    // Without a line for them both have no value, so "not set" can be told from "set to nothing".
    EXPECT_FALSE(settings.archive.has_value());
    EXPECT_FALSE(settings.station.has_value());
    readconfText(
        "archive = /data/Club Archive/qualt1.sqlite\nStation=DL1ABC\r\n"
        "ARCHIVE= postgresql://qualt1@db.example.org/Telemetry?sslmode=require \nSTATION = DL1ABC portable\n",
        settings);
    // The line is split at its first equals sign, so the one inside the value stays. The blank at
    // the end of the line is cut off.
    EXPECT_EQ(settings.archive, "postgresql://qualt1@db.example.org/Telemetry?sslmode=require");
    EXPECT_EQ(settings.station, "DL1ABC portable");
}

// The telemetry servers: one or more URLs on the FORWARD line, separated by blanks, a later line replacing the
// list; the station's catalogue number, location and extra authorities as they stand.
TEST(ReadconfForwardTest, ServersAndTheStationsPlace)
{
    Settings settings;
    readconfText(
        "FORWARD = https://old.example.org/\nforward = https://db.satnogs.org/api/telemetry/ \t "
        "http://club.example.org:8080/sids\nNORAD_ID=99999\nLocation = 50.1,10.5\n"
        "FORWARD_CA=/etc/club/Club CA.pem\n",
        settings);
    // Only the two servers of the second line are left: a later line replaces the list and does
    // not add to it. The blank, tab and blank between them count as one gap and make no empty
    // entry.
    EXPECT_EQ(settings.forward,
              (std::vector<std::string>{"https://db.satnogs.org/api/telemetry/", "http://club.example.org:8080/sids"}));
    // The number is kept as text, just as it stands on the line.
    EXPECT_EQ(settings.noradId, "99999");
    EXPECT_EQ(settings.location, "50.1,10.5");
    EXPECT_EQ(settings.forwardCa, "/etc/club/Club CA.pem");
    // Applied to the same settings, so the list filled above has to be emptied. Skipping the empty
    // value would leave two servers in it.
    readconfText("FORWARD=\n", settings);
    EXPECT_TRUE(settings.forward.empty()) << "an empty line turns forwarding off";
}

class WriteconfFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Another prefix than in ReadconfFileTest, so the two fixtures never clear each other's
        // folder.
        folder_ = fs::temp_directory_path() / ("qualt1-write-settings-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    static std::string contents(const fs::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        // These iterators take the raw bytes, blanks and line ends included, so the comparison is
        // exact. A file that cannot be opened gives an empty string.
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    fs::path folder_;
};

TEST_F(WriteconfFileTest, CreatesTheFileAndItsFolder)
{
    // Neither "config" nor "qualt1" exists yet, so the writer has to make both folders before the
    // file.
    const fs::path file = folder_ / "config" / "qualt1" / "conf.ini";
    std::string problem = "stale";
    ASSERT_TRUE(writeconfFile(file, {{"LISTEN_UDP", "7355"}}, &problem)) << problem;
    EXPECT_EQ(problem, "");
    EXPECT_EQ(contents(file), "LISTEN_UDP = 7355\n");
    // No file of this name may be left beside the finished one.
    EXPECT_FALSE(fs::exists(folder_ / "config" / "qualt1" / "conf.ini.new"));
}

TEST_F(WriteconfFileTest, WritesThroughALinkAndKeepsTheUsersLines)
{
    writeFile(folder_ / "station.ini", "# shack PC\nLIMIT_5 = 3.3 4.2\nLISTEN_UDP=1\n");
    fs::create_symlink(folder_ / "station.ini", folder_ / "conf.ini");
    ASSERT_TRUE(writeconfFile(folder_ / "conf.ini", {{"LISTEN_UDP", "7356"}}));
    // Replacing conf.ini itself would turn the link into a plain file and leave station.ini with
    // its old value. The link must survive and the change must arrive in its target.
    EXPECT_TRUE(fs::is_symlink(folder_ / "conf.ini"));
    EXPECT_EQ(contents(folder_ / "station.ini"), "# shack PC\nLIMIT_5 = 3.3 4.2\nLISTEN_UDP= 7356\n");
}

TEST_F(WriteconfFileTest, LeavesWhatIsNotARegularFileAlone)
{
    fs::create_directory(folder_ / "conf.ini");
    std::string problem;
    EXPECT_FALSE(writeconfFile(folder_ / "conf.ini", {{"LISTEN_UDP", "7355"}}, &problem));
    EXPECT_TRUE(problem.ends_with("/conf.ini' not written: it is a folder")) << problem;
    // A FIFO is never opened: writing would wait for a reader for ever.
    ASSERT_EQ(::mkfifo((folder_ / "pipe.ini").c_str(), 0600), 0);
    EXPECT_FALSE(writeconfFile(folder_ / "pipe.ini", {{"LISTEN_UDP", "7355"}}, &problem));
    EXPECT_TRUE(problem.ends_with("/pipe.ini' not written: it is a FIFO, not a regular file")) << problem;
    // The refusal must also leave the FIFO in place, not put a regular file where it was.
    EXPECT_TRUE(fs::is_fifo(folder_ / "pipe.ini"));
}

}  // namespace
}  // namespace qualt1
