#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "archive.h"
#include "case_name.h"
#include "frame_format.h"
#include "frame_reader.h"
#include "run_decode_command.h"
#include "signal_generator.h"
#include "stalling_proxy.h"
#include "test_archives.h"
#include "text_lines.h"

extern char** environ;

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
        // Each test's archive outboxes in a folder of its own.
        ::setenv("XDG_STATE_HOME", (folder_ / "state").c_str(), 1);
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
    EXPECT_EQ(rows[0], "time,station,channel,value");
    EXPECT_TRUE(rows[1].starts_with("2024-05-04T23:17:1")) << rows[1];
    EXPECT_TRUE(rows[1].ends_with(",DL1ABC,5,0.882099834939759")) << rows[1];
    const DecodeResult kindB = runDecodeCommand({"--archive", archive_, "--query", "--channel", "17", "--from",
                                                 "2024-05-04T23:17:30Z", "--to", "2024-05-04T23:30:00Z"});
    EXPECT_EQ(linesOf(kindB.out).size(), 2u) << kindB.out;
    const DecodeResult before =
        runDecodeCommand({"--archive", archive_, "--query", "--channel", "5", "--to", "2024-05-04T23:17:00Z"});
    EXPECT_EQ(before.out, "time,station,channel,value\n");

    const DecodeResult again = runDecodeCommand(decode);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(runDecodeCommand({"--archive", archive_, "--query", "--channel", "5"}).out, battery.out);

    // Each frame keeps the tone and the signal-to-noise ratio it was heard at (20 dB).
    const std::vector<ArchivedFrame> frames = Archive(archive_).frames(0, 2e9);
    ASSERT_EQ(frames.size(), 2u);
    for (const ArchivedFrame& frame : frames) {
        EXPECT_EQ(frame.source, recording_);
        ASSERT_TRUE(frame.toneHz.has_value());
        EXPECT_NEAR(*frame.toneHz, 700, 5);
        ASSERT_TRUE(frame.snrDb.has_value());
        EXPECT_NEAR(*frame.snrDb, 20, 2);
    }
}

// A noisier recording's frames keep the signal-to-noise ratio they were heard at, and its tone.
// A station's call sign given in small letters, or its letters decomposed, is the same station: the same
// recording decoded into the archive under "dl1abc" and "DL1ABC", "DÖK" composed and decomposed, is stored once
// for each of the two stations, and a query for "dl1abc" finds DL1ABC's frames.
TEST_F(ArchiveCommandTest, CallSignsComparedAsCallSigns)
{
    for (const std::string station : {"dl1abc", "DL1ABC", "D\xC3\x96K", "DO\xCC\x88K"}) {
        const DecodeResult stored = runDecodeCommand({"--audio", "--start-time", "2024-05-04T23:17:10Z", "--archive",
                                                      archive_, "--station", station, recording_});
        ASSERT_EQ(stored.status, 0) << stored.err;
    }
    EXPECT_EQ(Archive(archive_).size(), 4u);  // two frames for each of two stations
    const DecodeResult query =
        runDecodeCommand({"--archive", archive_, "--query", "--channel", "5", "--station", "dl1abc"});
    ASSERT_EQ(linesOf(query.out).size(), 2u) << query.out;
    EXPECT_NE(query.out.find(",DL1ABC,5,"), std::string::npos) << query.out;
}

TEST_F(ArchiveCommandTest, NoisierRecordingKeepsItsSnr)
{
    morse::SignalParams p;
    p.snrDb = 8;
    p.toneHz = 900;
    const auto bytes = morse::wavBytes(
        morse::synthesize("HI HI DE QUALT1 A45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX", p), p.sampleRate);
    const std::string noisy = (folder_ / "noisy.wav").string();
    std::ofstream(noisy, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const DecodeResult r =
        runDecodeCommand({"--audio", "--start-time", "2024-05-04T23:17:10Z", "--archive", archive_, noisy});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<ArchivedFrame> frames = Archive(archive_).frames(0, 2e9);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_NEAR(*frames[0].toneHz, 900, 5);
    ASSERT_TRUE(frames[0].snrDb.has_value());
    EXPECT_NEAR(*frames[0].snrDb, 8, 2);
}

struct UnusableCase {
    const char* name;
    std::function<std::string(const fs::path& folder)> make;  // makes the archive; gives the --archive value
    std::string shown;                                        // how the messages name the archive
    std::string why;                                          // what --query says, in part
};

class UnusableArchiveTest : public ArchiveCommandTest, public testing::WithParamInterface<UnusableCase> {};

// An archive that cannot be used is named with the reason, and the frames are still written: nothing decoded is
// lost for it, each frame waiting in the outbox named. The exit status says that not all went well. No message
// shows a password.
TEST_P(UnusableArchiveTest, StillWritesTheFrames)
{
    const std::string archive = GetParam().make(folder_);
    const DecodeResult r =
        runDecodeCommand({"--archive", archive}, "HI HI DE QUALT1 A45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(linesOf(r.out).size(), 2u) << r.out;
    EXPECT_NE(r.err.find(GetParam().shown), std::string::npos) << r.err;
    const bool kept = r.err.find("1 frame could not be stored") != std::string::npos &&
                      r.err.find("for the next run:\n  (no time) A45TAUT4T6TABBBTTUA4A6ATUUU") != std::string::npos;
    const bool refused = r.err.find("the frames are written all the same") != std::string::npos;
    EXPECT_TRUE(kept || refused) << r.err;
    const DecodeResult query = runDecodeCommand({"--archive", archive, "--query", "--channel", "5"});
    EXPECT_EQ(query.status, 1);
    EXPECT_NE(query.err.find(GetParam().why), std::string::npos) << query.err;
    EXPECT_EQ((r.err + query.err).find("hunter2"), std::string::npos);
}

using qualt1::test::PrintTo;

INSTANTIATE_TEST_SUITE_P(
    Archives, UnusableArchiveTest,
    testing::Values(UnusableCase{"Folder",
                                 [](const fs::path& folder) {
                                     fs::create_directory(folder / "station.sqlite");
                                     return (folder / "station.sqlite").string();
                                 },
                                 "station.sqlite'", "not a regular file"},
                    UnusableCase{"PasswordInTheUrl",
                                 [](const fs::path&) {
                                     return std::string("postgresql://station:hunter2@db.example.org/telemetry");
                                 },
                                 "archive 'postgresql://station@db.example.org/telemetry'", "PGPASSWORD"},
                    UnusableCase{
                        "NoServerThere",
                        [](const fs::path&) { return std::string("postgresql://station@127.0.0.1:1/telemetry"); },
                        "archive 'postgresql://station@127.0.0.1:1/telemetry'", "Connection refused"}),
    qualt1::test::CaseName());

// A club's archive holds each station's frames: --station picks one station's, and each row names its station. A
// time printed to the millisecond, given back as --from or --to, takes in the frame it was printed for.
TEST_F(ArchiveCommandTest, QueryNamesTheStationAndTakesInPrintedTimes)
{
    for (const std::string station : {"DL1ABC", "G4, \"XYZ\""})
        ASSERT_EQ(runDecodeCommand({"--audio", "--start-time", "2024-05-04T23:17:10.0004Z", "--archive", archive_,
                                    "--station", station, recording_})
                      .status,
                  0);
    const std::vector<std::string> all =
        linesOf(runDecodeCommand({"--archive", archive_, "--query", "--channel", "5"}).out);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_NE(all[1].find(",DL1ABC,5,"), std::string::npos) << all[1];
    EXPECT_NE(all[2].find(",\"G4, \"\"XYZ\"\"\",5,"), std::string::npos) << all[2];
    const std::vector<std::string> one =
        linesOf(runDecodeCommand({"--archive", archive_, "--query", "--channel", "5", "--station", "DL1ABC"}).out);
    ASSERT_EQ(one.size(), 2u);
    EXPECT_EQ(one[1], all[1]);
    // The frame's time as printed, to the millisecond, as both ends of the range.
    const std::string printed = all[1].substr(0, all[1].find(','));
    const std::vector<std::string> exact =
        linesOf(runDecodeCommand({"--archive", archive_, "--query", "--channel", "5", "--station", "DL1ABC", "--from",
                                  printed, "--to", printed})
                    .out);
    EXPECT_EQ(exact.size(), 2u) << printed;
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
    EXPECT_EQ(imported.out, "2 frames read, 2 of them new; 1 line was not a frame row\n");
    EXPECT_EQ(runDecodeCommand({"--archive", archive_, "--import", csv}).out,
              "2 frames read, 0 of them new; 1 line was not a frame row\n");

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

// A CSV with an unread mode and an unread field, saved by this program from text, read back into the archive
// the text went into: each frame once. Its lines may end in CR, LF or CR LF; a line longer than any frame row (a
// file of one 40 MB line) is refused and counted without being held in memory.
TEST_F(ArchiveCommandTest, ImportTakesEveryLineEndAndStoresEachFrameOnce)
{
    const std::string text =
        "A45TAUT4T6TABBBTTUA4A6ATUUUXX\nA?5TAUT4T6TABBBTTUA4A6ATUUUXX\nB10VE64EB4AATXZUV6EEEB4VVAAXX\n";
    const std::string textFile = (folder_ / "beacon.txt").string();
    std::ofstream(textFile) << text;
    const DecodeResult decoded = runDecodeCommand({"--archive", archive_, textFile});
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    for (const std::string ending : {"\n", "\r\n", "\r"}) {
        std::string csv = decoded.out;
        for (std::size_t at = 0; (at = csv.find('\n', at)) != std::string::npos; at += ending.size())
            csv.replace(at, 1, ending);
        const std::string file = (folder_ / "export.csv").string();
        std::ofstream(file, std::ios::binary) << csv << std::string(40 << 20, ',') << ending << "not a row" << ending;
        const DecodeResult imported = runDecodeCommand({"--archive", archive_, "--import", file});
        ASSERT_EQ(imported.status, 0) << imported.err;
        EXPECT_EQ(imported.out,
                  "3 frames read, 0 of them new; 2 lines were not frame rows (1 longer than 4096 bytes)\n")
            << "line ends "
            << (ending == "\r"   ? "CR"
                : ending == "\n" ? "LF"
                                 : "CR LF");
    }
    EXPECT_EQ(Archive(archive_).size(), 3u);
}

// --query of an archive file that is not there (a typo), or empty, says so and makes nothing.
TEST_F(ArchiveCommandTest, QueryOfAMissingArchiveMakesNothing)
{
    const std::string typo = (folder_ / "no folder" / "statoin.sqlite").string();
    const DecodeResult result = runDecodeCommand({"--archive", typo, "--query", "--channel", "5"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("statoin.sqlite': there is no such file"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(folder_ / "no folder"));
    // An empty file of that name is no archive either, and reading it leaves it empty.
    const std::string empty = (folder_ / "empty.sqlite").string();
    std::ofstream{empty};
    const DecodeResult ofEmpty = runDecodeCommand({"--archive", empty, "--query", "--channel", "5"});
    EXPECT_EQ(ofEmpty.status, 1);
    EXPECT_EQ(ofEmpty.out, "");
    EXPECT_NE(ofEmpty.err.find("empty.sqlite': the file is empty"), std::string::npos) << ofEmpty.err;
    EXPECT_EQ(fs::file_size(empty), 0u);
}

// The batch decoder as a program of its own, started in `folder` with the environment given, its output and
// errors in files there; waitFor gives its exit status.
pid_t startDecoder(const std::vector<std::string>& args, const fs::path& folder, const std::vector<std::string>& env)
{
    std::vector<std::string> argStrings{QUALT1_DECODE_PROGRAM};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (std::string& arg : argStrings) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings = env;
    for (std::string& variable : envStrings) envp.push_back(variable.data());
    envp.push_back(nullptr);
    const std::string where = folder.string(), out = (folder / "out").string(), err = (folder / "err").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int outFile = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int errFile = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (outFile < 0 || errFile < 0 || ::dup2(outFile, 1) < 0 || ::dup2(errFile, 2) < 0 ||
            ::chdir(where.c_str()) != 0)
            ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

int waitFor(pid_t pid)
{
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string contentOf(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

using qualt1::test::ArchiveBackend;

// Two programs of one station storing the same pass at once: the second hears each shared frame `later` seconds
// after the first (another receiver, another decoder's delay), the first case within the same second.
struct TwoStationsCase {
    const char* name;
    ArchiveBackend backend;
    double later;
};

std::vector<TwoStationsCase> twoStationsCases()
{
    static std::vector<std::string> names;  // kept for the cases' names
    std::vector<TwoStationsCase> out;
    for (const ArchiveBackend& backend : test::archiveBackends())
        for (const double later : {0.0, 1.4})
            names.push_back(std::string(backend.name) + (later == 0 ? "SameSecond" : "LaterHearing"));
    std::size_t n = 0;
    for (const ArchiveBackend& backend : test::archiveBackends())
        for (const double later : {0.0, 1.4}) out.push_back({names[n++].c_str(), backend, later});
    return out;
}

class TwoStationsTest : public testing::TestWithParam<TwoStationsCase> {};

// Two stations' programs storing into one archive at the same moment, each a CSV export of 3000 frames in batches
// of a thousand: half of them frames both stations decoded (the same characters, at the same second or a second and
// a half later), half each station's own. One station's export is in time order; the other's takes every third minute,
// backwards, so that whichever of its batches runs beside whichever of the first's, the two meet frames in opposite
// orders, and without one order of writing each would hold a row the other waits for. Each frame is there once, counted
// new by one of the two; both name one source, which is there once; the hours agree with the frames. On a server, one
// program finds its password in PGPASSWORD and the other in a .pgpass file.
TEST_P(TwoStationsTest, StoreIntoOneArchiveAtOnce)
{
    const TwoStationsCase& c = GetParam();
    const test::ScratchArchive archive(c.backend, "two_stations");
    const fs::path folder = fs::temp_directory_path() / ("qualt1-two-stations-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    const std::string lineA = "A45TAUT4T6TABBBTTUA4A6ATUUUXX", lineB = "B10VE64EB4AATTBUV6EEEB4VVAAXX";
    constexpr int minutes = 1500;         // a frame a minute, each minute two rows in each export: 500 minutes a batch
    constexpr double start = 1714780800;  // 2024-05-04T00:00:00Z
    std::vector<std::string> expected;
    // A row of the export, and the frame's key in the archive: its kind, the minute it was heard in (the second
    // kept is the first program's or the second's, whichever stored it first), station and characters.
    const auto row = [&](int minute, int second, double later) {
        std::string line = minute % 2 == 0 ? lineA : lineB;
        line[11] = "TAUV4E6B"[(minute / 8 + second) % 8];  // channel place 5 moves with the minute
        line[12] = "TAUV4E6B"[minute % 8];
        const std::optional<Frame> frame = readFrame(line, line.size());
        std::string csv;
        appendCsvRow(csv, NumberedFrame{*frame, 1, 1, start + 60.0 * minute + second + later, true});
        const std::string key =
            std::string(1, line[0]) + " " + std::to_string(minute) + " DL1ABC " + line.substr(0, 27);
        return std::pair(csv, key);
    };
    // The archive's key with its time as the minute.
    const auto minuteKey = [&](const std::string& stored) {
        std::istringstream in(stored);
        std::string kind, heard, rest;
        in >> kind >> heard;
        std::getline(in, rest);
        return kind + " " + std::to_string((std::stoll(heard) - static_cast<long long>(start)) / 60) + rest;
    };
    for (const int station : {0, 1}) {
        const fs::path own = folder / (station == 0 ? "a" : "b");
        fs::create_directories(own);
        std::ofstream csv(own / "export.csv");
        for (int n = 0; n < minutes; ++n) {
            // The second station's: minutes 1497, 1494, ... 0, then 1498, 1495, ... 1, then 1499, ... 2.
            const int minute = station == 0 ? n : minutes - 3 - n % (minutes / 3) * 3 + n / (minutes / 3);
            for (const int second : {0, 20 + 20 * station}) {
                const auto [text, key] = row(minute, second, second == 0 ? c.later * station : 0.0);
                csv << text;
                if (second != 0 || station == 0) expected.push_back(key);
            }
        }
    }
    std::sort(expected.begin(), expected.end());

    std::vector<std::string> withPassword, withPassFile;
    for (char** variable = environ; *variable; ++variable) {
        withPassword.emplace_back(*variable);
        if (!std::string_view(*variable).starts_with("PGPASSWORD=")) withPassFile.emplace_back(*variable);
    }
    if (const char* password = std::getenv("PGPASSWORD"); password && c.backend.server) {
        const fs::path passFile = folder / "pgpass";
        std::ofstream(passFile) << "*:*:*:*:" << password << "\n";
        fs::permissions(passFile, fs::perms::owner_read | fs::perms::owner_write);
        withPassFile.push_back("PGPASSFILE=" + passFile.string());
    }
    const std::vector<std::string> args = {"--archive", archive.location(), "--station",
                                           "DL1ABC",    "--import",         "export.csv"};
    const pid_t a = startDecoder(args, folder / "a", withPassword);
    const pid_t b = startDecoder(args, folder / "b", withPassFile);
    EXPECT_EQ(waitFor(a), 0) << contentOf(folder / "a" / "err");
    EXPECT_EQ(waitFor(b), 0) << contentOf(folder / "b" / "err");

    std::size_t counted = 0;
    for (const char* station : {"a", "b"}) {
        const std::string out = contentOf(folder / station / "out");
        std::size_t read = 0, added = 0;
        EXPECT_EQ(std::sscanf(out.c_str(), "%zu frames read, %zu of them new", &read, &added), 2) << out;
        EXPECT_EQ(read, 2u * minutes);
        counted += added;
    }
    EXPECT_EQ(counted, expected.size());
    std::vector<std::string> stored;
    for (const std::string& key : archive.frameKeys()) stored.push_back(minuteKey(key));
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, expected);
    EXPECT_EQ(test::DirectConnection(archive.location()).rows(QStringLiteral("SELECT name FROM sources")),
              std::vector<std::string>{"export.csv"});
    EXPECT_EQ(archive.hours(), archive.hoursOfTheFrames());
    fs::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Backends, TwoStationsTest, testing::ValuesIn(twoStationsCases()), qualt1::test::CaseName());

class FrozenServerTest : public testing::TestWithParam<ArchiveBackend> {};

// A server that stops answering (its processes frozen with SIGSTOP: the connection stays open and nothing comes
// back) fails --query after its statement time-out, with a message and exit status 1, instead of holding it for
// ever.
TEST_P(FrozenServerTest, QueryFailsInsteadOfWaiting)
{
    const char* control = std::getenv("QUALT1_TEST_POSTGRESQL_SERVER");
    if (!GetParam().server || control == nullptr) GTEST_SKIP() << "needs a PostgreSQL server the test can freeze";
    const test::ScratchArchive archive(GetParam(), "frozen_query");
    const fs::path folder = fs::temp_directory_path() / ("qualt1-frozen-" + std::to_string(::getpid()));
    ::setenv("XDG_STATE_HOME", (folder / "state").c_str(), 1);
    const DecodeResult stored = runDecodeCommand({"--archive", archive.location()}, "A45TAUT4T6TABBBTTUA4A6ATUUUXX\n");
    ASSERT_EQ(stored.status, 0) << stored.err;
    const std::vector<std::string> query = {"--archive", archive.location(), "--query", "--channel", "1"};
    ASSERT_EQ(runDecodeCommand(query).status, 0);
    ASSERT_EQ(std::system((std::string(control) + " freeze").c_str()), 0);
    const DecodeResult frozen = runDecodeCommand(query);
    EXPECT_EQ(std::system((std::string(control) + " thaw").c_str()), 0);
    ::unsetenv("XDG_STATE_HOME");
    fs::remove_all(folder);
    EXPECT_EQ(frozen.status, 1) << frozen.out;
    EXPECT_NE(frozen.err.find("archive"), std::string::npos) << frozen.err;
}

INSTANTIATE_TEST_SUITE_P(Backends, FrozenServerTest, testing::ValuesIn(test::archiveBackends()),
                         qualt1::test::CaseName());

// A server that lets the program log in and then stalls (here a proxy in front of the real server that passes
// nothing after the login) holds neither --query nor a decoding into the archive: each ends within the time
// documented, the query with a message and exit status 1, the decoding with every line written and its frames
// named as waiting in the outbox.
TEST_P(FrozenServerTest, ServerThatStallsAfterLoginHoldsNothing)
{
    if (!GetParam().server || std::string(GetParam().name) != "PostgreSQL")
        GTEST_SKIP() << "needs a PostgreSQL server over TCP";
    const test::ScratchArchive archive(GetParam(), "stalled_login");
    const fs::path folder = fs::temp_directory_path() / ("qualt1-stalled-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    ::setenv("XDG_STATE_HOME", (folder / "state").c_str(), 1);
    ASSERT_EQ(runDecodeCommand({"--archive", archive.location()}, "A45TAUT4T6TABBBTTUA4A6ATUUUXX\n").status, 0);
    // postgresql://qualt1@127.0.0.1:PORT/DATABASE, through the proxy.
    const std::string& direct = archive.location();
    const std::size_t hostAt = direct.find("@127.0.0.1:") + 11, slash = direct.find('/', hostAt);
    test::StallingProxy proxy("127.0.0.1", std::stoi(direct.substr(hostAt, slash - hostAt)));
    const std::string stalled = direct.substr(0, hostAt) + std::to_string(proxy.port()) + direct.substr(slash) +
                                "?sslmode=disable&gssencmode=disable";
    const auto run = [&](const std::string& args, const std::string& input) {
        const std::string command = "timeout -s KILL 120 '" + std::string(QUALT1_DECODE_PROGRAM) + "' " + args +
                                    " < '" + input + "' > '" + (folder / "out").string() + "' 2> '" +
                                    (folder / "err").string() + "'";
        const auto start = std::chrono::steady_clock::now();
        const int status = std::system(command.c_str());
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return std::tuple(WIFEXITED(status) ? WEXITSTATUS(status) : -1, took, contentOf(folder / "out"),
                          contentOf(folder / "err"));
    };
    const auto [queried, queryTook, queryOut, queryErr] =
        run("--archive '" + stalled + "' --query --channel 1", "/dev/null");
    EXPECT_EQ(queried, 1) << queryErr;
    EXPECT_LT(queryTook, 40) << queryErr;
    EXPECT_NE(queryErr.find("archive"), std::string::npos) << queryErr;
    const auto [stored, storeTook, storeOut, storeErr] =
        run("--archive '" + stalled + "' --station DL1ABC", std::string(QUALT1_TEST_DATA) + "/beacon.txt");
    EXPECT_EQ(stored, 1) << storeErr;
    EXPECT_LT(storeTook, 40) << storeErr;
    EXPECT_NE(storeOut.find("\nB,"), std::string::npos) << storeOut;
    EXPECT_NE(storeErr.find("could not be stored in the archive"), std::string::npos) << storeErr;
    EXPECT_GE(proxy.stalled(), 2);
    ::unsetenv("XDG_STATE_HOME");
    fs::remove_all(folder);
}

class ArchiveUsageTest : public testing::TestWithParam<std::vector<std::string>> {};

// Each is refused before anything is read or made, and a password in what was given is never shown.
TEST_P(ArchiveUsageTest, ExitTwoWithAMessage)
{
    const DecodeResult r = runDecodeCommand(GetParam());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("--help"), std::string::npos);
    EXPECT_EQ(r.err.find("hunter2"), std::string::npos) << r.err;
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
                    // An unset shell variable, and SQLite's in-memory database: nothing would be kept.
                    std::vector<std::string>{"--archive", "", "beacon.txt"},
                    std::vector<std::string>{"--archive", ":memory:", "beacon.txt"},
                    // SQLite reads a name that begins with "file:" as a URI, which may name an in-memory database.
                    std::vector<std::string>{"--archive", "file:x.sqlite?mode=memory", "beacon.txt"},
                    std::vector<std::string>{"--archive", "file://qualt1:hunter2@db.example/club", "beacon.txt"},
                    // URLs that name no PostgreSQL server the program knows: not files of these names (whose
                    // folders would hold the password).
                    std::vector<std::string>{"--archive", "PostgreSQL://qualt1:hunter2@db.example/club", "beacon.txt"},
                    std::vector<std::string>{"--archive", "mysql://qualt1:hunter2@db.example/club", "beacon.txt"},
                    std::vector<std::string>{"--archive", "postgresq://qualt1:hun?ter2@db.example/club", "beacon.txt"},
                    std::vector<std::string>{"--archive", "a.sqlite", "--import", "export.csv", "beacon.txt"}));

}  // namespace
}  // namespace qualt1
