#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "run_decode_command.h"
#include "signal_generator.h"
#include "text_lines.h"

namespace qualt1 {
namespace {

namespace fs = std::filesystem;

using qualt1::test::linesOf;

class ArchiveCommandTest : public testing::Test {
protected:
    void SetUp() override
    {
        folder_ = fs::temp_directory_path() / ("qualt1-archive-command-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        archive_ = (folder_ / "station.sqlite").string();
        recording_ = (folder_ / "pass.wav").string();
        const auto bytes = morse::wavBytes(morse::clearBeacon(8000), 8000);
        std::ofstream(recording_, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    void TearDown() override { fs::remove_all(folder_); }
    fs::path folder_;
    std::string archive_, recording_;
};

// A recording decoded into the archive: both frames are written as before and stored with their UTC times, and
// the archive gives a channel back over a time range. Decoding it again stores nothing more.
TEST_F(ArchiveCommandTest, RecordingIntoTheArchiveThenAChannelOutOfIt)
{
    const std::vector<std::string> decode = {
        "--audio", "--start-time", "2024-05-04T23:17:10Z", "--archive", archive_, "--station", "DL1ABC", recording_};
    const DecodeResult first = runDecodeCommand(decode);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(linesOf(first.out).size(), 3u) << first.out;  // the header and both frames, as without the archive

    const DecodeResult battery = runDecodeCommand({"--archive", archive_, "--query", "--channel", "5"});
    ASSERT_EQ(battery.status, 0) << battery.err;
    const std::vector<std::string> rows = linesOf(battery.out);
    ASSERT_EQ(rows.size(), 2u) << battery.out;
    EXPECT_EQ(rows[0], "time,channel,value");
    EXPECT_TRUE(rows[1].starts_with("2024-05-04T23:17:1")) << rows[1];
    EXPECT_TRUE(rows[1].ends_with(",5,0.882099834939759")) << rows[1];
    const DecodeResult kindB = runDecodeCommand({"--archive", archive_, "--query", "--channel", "17", "--from",
                                                 "2024-05-04T23:17:30Z", "--to", "2024-05-04T23:30:00Z"});
    EXPECT_EQ(linesOf(kindB.out).size(), 2u) << kindB.out;
    const DecodeResult before =
        runDecodeCommand({"--archive", archive_, "--query", "--channel", "5", "--to", "2024-05-04T23:17:00Z"});
    EXPECT_EQ(before.out, "time,channel,value\n");

    const DecodeResult again = runDecodeCommand(decode);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(runDecodeCommand({"--archive", archive_, "--query", "--channel", "5"}).out, battery.out);
}

// An archive that cannot be used is named with the reason, and the frames are still written: nothing decoded is
// lost for it. The exit status says that not all went well.
TEST_F(ArchiveCommandTest, UnusableArchiveStillWritesTheFrames)
{
    fs::create_directory(archive_);
    const DecodeResult r =
        runDecodeCommand({"--archive", archive_}, "HI HI DE QUALT1 A45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(linesOf(r.out).size(), 2u) << r.out;
    EXPECT_NE(r.err.find("station.sqlite"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the frames are written all the same"), std::string::npos) << r.err;
    const DecodeResult query = runDecodeCommand({"--archive", archive_, "--query", "--channel", "5"});
    EXPECT_EQ(query.status, 1);
    EXPECT_NE(query.err.find("not a regular file"), std::string::npos) << query.err;
}

// A CSV export read into an archive gives the same channel as decoding the recording into it did; reading it again
// adds nothing, and lines that are not frame rows are counted, not stored.
TEST_F(ArchiveCommandTest, CsvExportImportedOnce)
{
    const DecodeResult decoded = runDecodeCommand({"--audio", "--start-time", "2024-05-04T23:17:10Z", recording_});
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    const std::string csv = (folder_ / "export.csv").string();
    std::ofstream(csv) << decoded.out << "a note someone added\n";
    const DecodeResult imported = runDecodeCommand({"--archive", archive_, "--import", csv});
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.out, "2 frames read, 2 of them new; 1 lines were not frame rows\n");
    EXPECT_EQ(runDecodeCommand({"--archive", archive_, "--import", csv}).out,
              "2 frames read, 0 of them new; 1 lines were not frame rows\n");

    const std::string direct = (folder_ / "direct.sqlite").string();
    ASSERT_EQ(
        runDecodeCommand({"--audio", "--start-time", "2024-05-04T23:17:10Z", "--archive", direct, recording_}).status,
        0);
    for (const std::string channel : {"5", "17"})
        EXPECT_EQ(runDecodeCommand({"--archive", archive_, "--query", "--channel", channel}).out,
                  runDecodeCommand({"--archive", direct, "--query", "--channel", channel}).out);
    const DecodeResult missing = runDecodeCommand({"--archive", archive_, "--import", csv + ".missing"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("export.csv.missing"), std::string::npos) << missing.err;
}

class ArchiveUsageTest : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(ArchiveUsageTest, ExitTwoWithAMessage)
{
    const DecodeResult r = runDecodeCommand(GetParam());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("--help"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, ArchiveUsageTest,
    testing::Values(std::vector<std::string>{"--archive"}, std::vector<std::string>{"--station", "DL1ABC"},
                    std::vector<std::string>{"--archive", "a.sqlite", "--query"},
                    std::vector<std::string>{"--query", "--channel", "5"},
                    std::vector<std::string>{"--archive", "a.sqlite", "--query", "--channel", "25"},
                    std::vector<std::string>{"--archive", "a.sqlite", "--query", "--channel", "5", "--from", "May"},
                    std::vector<std::string>{"--archive", "a.sqlite", "--query", "--channel", "5", "beacon.txt"},
                    std::vector<std::string>{"--archive", "a.sqlite", "--channel", "5"},
                    std::vector<std::string>{"--import", "export.csv"},
                    std::vector<std::string>{"--archive", "a.sqlite", "--import", "export.csv", "beacon.txt"}));

}  // namespace
}  // namespace qualt1
