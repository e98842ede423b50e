// A station's observation archive decoded at once: a folder of recordings named with their start times, on several
// threads, stopped in the middle and started again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "form_server.h"
#include "outbox.h"
#include "run_decode_command.h"
#include "signal_generator.h"

extern char** environ;

namespace qualt1 {
namespace {

namespace fs = std::filesystem;

std::string contentOf(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The rows of a CSV output (frames, or a query's values) without its header.
std::vector<std::string> rowsOf(const std::string& out)
{
    std::vector<std::string> rows;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && !line.starts_with("kind,") && !line.starts_with("time,")) rows.push_back(line);
    return rows;
}

// The time column of a row: the UTC time its file's name gives plus the time into the recording.
std::string timeOf(const std::string& row)
{
    return row.substr(row.rfind(',') + 1);
}

class RecordingsBatchTest : public testing::Test {
protected:
    static constexpr int recordingCount = 20;

    void SetUp() override
    {
        folder_ = fs::temp_directory_path() / ("qualt1-batch-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "passes" / "2024-05");
        ::setenv("XDG_STATE_HOME", (folder_ / "state").c_str(), 1);
        // Twenty passes, each a minute apart in its name, half of them in a sub-folder; in each a Ch A frame of its
        // own (its fifth and sixth fields tell it from the others).
        for (int n = 0; n < recordingCount; ++n) {
            std::string text = "HI HI DE QUALT1 A45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX";
            text[text.find(" AB ") + 1] = "TAUV4E6B"[n % 8];
            text[text.find(" BB ") + 1] = "TAUV4E6B"[n / 8];
            const auto bytes = morse::wavBytes(morse::clearBeacon(8000, text), 8000);
            char name[64];
            std::snprintf(name, sizeof name, "%spass_2024-05-04T23-%02d-00.wav", n % 2 == 0 ? "" : "2024-05/", n);
            std::ofstream(folder_ / "passes" / name, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            files_.push_back(folder_ / "passes" / name);
        }
        std::sort(files_.begin(), files_.end());
        std::ofstream(folder_ / "passes" / "notes.txt") << "not a recording\n";
    }
    void TearDown() override { fs::remove_all(folder_); }

    // The rows of each recording decoded on its own, in the order the batch takes them.
    std::vector<std::string> oneAtATime() const
    {
        std::vector<fs::path> order = files_;
        std::vector<std::string> rows;
        for (const fs::path& file : order) {
            const DecodeResult alone = runDecodeCommand({"--audio", file.string()});
            EXPECT_EQ(alone.status, 0) << alone.err;
            for (std::string& row : rowsOf(alone.out)) rows.push_back(std::move(row));
        }
        return rows;
    }

    fs::path folder_;
    std::vector<fs::path> files_;
};

// On two threads, a folder gives exactly the rows of its recordings decoded one at a time, in the order of their
// paths (a sub-folder's among the folder's own files), each with the time its file's name gives.
TEST_F(RecordingsBatchTest, FolderOnTwoThreadsGivesTheFramesOfEachFileAlone)
{
    const std::vector<std::string> expected = oneAtATime();
    ASSERT_EQ(expected.size(), std::size_t{recordingCount});
    const DecodeResult batch = runDecodeCommand({"--audio", "-j", "2", (folder_ / "passes").string()});
    EXPECT_EQ(batch.status, 0) << batch.err;
    EXPECT_TRUE(batch.out.starts_with("kind,frame,line,mode,")) << batch.out;
    EXPECT_EQ(rowsOf(batch.out), expected);
    EXPECT_EQ(batch.err, "");  // nothing on a pipe, no progress line, and the folder's notes.txt passed over
    // The sub-folder's name comes first: its first recording is the pass of 23:01.
    EXPECT_TRUE(timeOf(expected.front()).starts_with("2024-05-04T23:01:00.")) << expected.front();
}

// A file that cannot be decoded is named with its reason; the others are decoded all the same, and the exit status
// says that one failed.
TEST_F(RecordingsBatchTest, FileThatFailsIsNamedAndTheRunGoesOn)
{
    const fs::path broken = folder_ / "pass_2024-05-05T00-00-00.wav";
    std::ofstream(broken) << "RIFF, but nothing more";
    const fs::path missing = folder_ / "missing.wav";
    const DecodeResult batch = runDecodeCommand(
        {"--audio", files_[0].string(), broken.string(), files_[1].string(), missing.string(), files_[2].string()});
    EXPECT_EQ(batch.status, 1);
    EXPECT_EQ(rowsOf(batch.out).size(), 3u);
    EXPECT_NE(batch.err.find("pass_2024-05-05T00-00-00.wav"), std::string::npos) << batch.err;
    EXPECT_NE(batch.err.find("missing.wav"), std::string::npos) << batch.err;
}

// The program, run as a user runs it: its standard output read line by line, SIGINT sent to it.
class Batch {
public:
    explicit Batch(const std::vector<std::string>& args, const fs::path& errFile)
    {
        int pipeFds[2];
        EXPECT_EQ(::pipe(pipeFds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> all = {QUALT1_DECODE_PROGRAM};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& arg : all) argv.push_back(arg.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        out_ = ::fdopen(pipeFds[0], "r");
    }
    ~Batch()
    {
        if (out_) std::fclose(out_);
        if (pid_ > 0) wait();
    }
    // The next line of output; empty at its end.
    std::string line()
    {
        char buffer[4096];
        return std::fgets(buffer, sizeof buffer, out_) ? std::string(buffer) : std::string();
    }
    void interrupt() { ::kill(pid_, SIGINT); }
    int wait()
    {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
    std::FILE* out_ = nullptr;
};

// A run into an archive stopped with SIGINT after some frames goes on, when started again, with the recordings it
// had not finished: none decoded twice, every frame in the archive once.
TEST_F(RecordingsBatchTest, StoppedRunGoesOnWithoutDecodingAFileTwice)
{
    const fs::path archive = folder_ / "station.sqlite";
    const std::vector<std::string> args = {"--audio",        "-j",        "2",      "--archive",
                                           archive.string(), "--station", "DL1ABC", (folder_ / "passes").string()};
    std::vector<std::string> first;
    int firstStatus = -1;
    {
        Batch batch(args, folder_ / "err1");
        for (std::string line; !(line = batch.line()).empty();) {
            if (!line.starts_with("kind,")) first.push_back(line.substr(0, line.size() - 1));
            if (first.size() == 3) batch.interrupt();
        }
        firstStatus = batch.wait();
    }
    const std::string said = contentOf(folder_ / "err1");
    EXPECT_EQ(firstStatus, 1) << said;
    EXPECT_NE(said.find("stopped:"), std::string::npos) << said;
    ASSERT_LT(first.size(), std::size_t{recordingCount}) << "the run ended before it was stopped: " << said;

    const DecodeResult again = runDecodeCommand(args);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find("not decoded again"), std::string::npos) << again.err;
    const std::vector<std::string> second = rowsOf(again.out);
    // A recording finished before the stop gives its frames in the first run only; one under way when it came
    // may give some in each.
    std::set<std::string> firstTimes, secondTimes;
    for (const std::string& row : first) firstTimes.insert(timeOf(row));
    for (const std::string& row : second) secondTimes.insert(timeOf(row));
    std::set<std::string> all = firstTimes;
    all.insert(secondTimes.begin(), secondTimes.end());
    EXPECT_EQ(all.size(), std::size_t{recordingCount});
    std::size_t inBoth = 0;
    for (const std::string& time : firstTimes) inBoth += secondTimes.count(time);
    EXPECT_LE(inBoth, 2u) << "frames decoded twice beyond the two recordings under way at the stop";
    EXPECT_LT(second.size(), std::size_t{recordingCount});

    const DecodeResult third = runDecodeCommand(args);
    EXPECT_EQ(third.status, 0) << third.err;
    EXPECT_TRUE(rowsOf(third.out).empty()) << third.out;
    EXPECT_NE(third.err.find("20 recordings decoded into the same archive"), std::string::npos) << third.err;

    const DecodeResult query =
        runDecodeCommand({"--archive", archive.string(), "--query", "--channel", "1", "--station", "DL1ABC"});
    EXPECT_EQ(rowsOf(query.out).size(), std::size_t{recordingCount}) << "each Ch A frame once\n"
                                                                     << query.out << "first:\n"
                                                                     << said << "second:\n"
                                                                     << again.err;
}

// The program run as its own process, its output and messages in files of the test's folder, ended after a minute
// at most (a run that would hang); as the user `nobody` when `unprivileged` and the test runs as root.
struct ProgramRun {
    int status;
    std::string out, err;
};

ProgramRun runProgram(const fs::path& folder, const std::string& args, bool unprivileged = false)
{
    const std::string as =
        unprivileged && ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    const std::string command = "timeout -s KILL 60 " + as + "'" + QUALT1_DECODE_PROGRAM + "' " + args + " > '" +
                                (folder / "out").string() + "' 2> '" + (folder / "err").string() + "'";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, contentOf(folder / "out"), contentOf(folder / "err")};
}

// A batch whose frames cannot be kept for a server (its authorities' file holds no certificate, or its outbox's
// folder cannot be written while the list of recordings done can) writes no recording down as done, says so and
// exits 1; once the cause is mended, the same command sends every frame.
class FramesNotKeptTest : public RecordingsBatchTest, public testing::WithParamInterface<const char*> {};

TEST_P(FramesNotKeptTest, RecordingsAreNotDone)
{
    const std::string cause = GetParam();
    test::FormServer server(201);
    const std::string forward = "--audio -j 2 --forward '" + server.url() +
                                "' --station DL1ABC --norad-id 99999 --location 50.1,10.5 '" +
                                (folder_ / "passes").string() + "'";
    std::string extra;
    bool unprivileged = false;
    const fs::path state = folder_ / "state" / "qualt1-decoder";
    if (cause == "AuthoritiesWithoutCertificate") {
        std::ofstream(folder_ / "empty.pem") << "not a certificate\n";
        extra = "--forward-ca '" + (folder_ / "empty.pem").string() + "' ";
    } else {
        // Run as a user who may write the list's folder but not the outboxes' (as root, `nobody`).
        unprivileged = true;
        fs::create_directories(state / "outbox");
        fs::create_directories(state / "decoded");
        fs::permissions(folder_ / "state", fs::perms::all);
        fs::permissions(state, fs::perms::all);
        fs::permissions(state / "decoded", fs::perms::all);
        fs::permissions(state / "outbox", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                              fs::perms::others_read | fs::perms::others_exec);
        if (::geteuid() != 0) fs::permissions(state / "outbox", fs::perms::owner_read | fs::perms::owner_exec);
    }
    const ProgramRun first = runProgram(folder_, extra + forward, unprivileged);
    EXPECT_EQ(first.status, 1) << first.err;
    EXPECT_NE(first.err.find(cause == "AuthoritiesWithoutCertificate" ? "no certificate in" : "cannot make the outbox"),
              std::string::npos)
        << first.err;
    EXPECT_NE(first.err.find("20 recordings not written down as done"), std::string::npos) << first.err;
    EXPECT_EQ(rowsOf(first.out).size(), std::size_t{recordingCount});  // the output has them all the same
    EXPECT_TRUE(server.forms().empty());

    if (unprivileged) fs::permissions(state / "outbox", fs::perms::all);
    const ProgramRun mended = runProgram(folder_, forward, unprivileged);
    EXPECT_EQ(mended.status, 0) << mended.err;
    EXPECT_EQ(mended.err.find("not decoded again"), std::string::npos) << mended.err;
    EXPECT_EQ(server.forms().size(), std::size_t{recordingCount}) << mended.err;
}

INSTANTIATE_TEST_SUITE_P(Causes, FramesNotKeptTest,
                         testing::Values("AuthoritiesWithoutCertificate", "OutboxFolderNotWritable"),
                         [](const testing::TestParamInfo<const char*>& row) { return std::string(row.param); });

// A list of recordings done that an earlier version named after the station as typed ("dl1abc") is the list of
// the station named as a call sign (DL1ABC): a run started again decodes none of them again.
TEST_F(RecordingsBatchTest, ListNamedAfterTheStationAsTypedIsKept)
{
    const fs::path archive = folder_ / "station.sqlite";
    const std::vector<std::string> args = {"--audio",        "-j",        "2",      "--archive",
                                           archive.string(), "--station", "dl1abc", (folder_ / "passes").string()};
    const DecodeResult first = runDecodeCommand(args);
    ASSERT_EQ(first.status, 0) << first.err;
    const fs::path decoded = folder_ / "state" / "qualt1-decoder" / "decoded";
    std::vector<fs::path> lists;
    for (const auto& entry : fs::directory_iterator(decoded)) lists.push_back(entry.path());
    ASSERT_EQ(lists.size(), 1u);
    const fs::path outbox = Outbox::folderFor("archive " + archive.string() + "\nstation dl1abc\n");
    fs::rename(lists[0], decoded / (outbox.filename().string() + ".txt"));
    const DecodeResult again = runDecodeCommand(args);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find("20 recordings decoded into the same archive"), std::string::npos) << again.err;
    EXPECT_TRUE(rowsOf(again.out).empty()) << again.out;
}

// The list of recordings done, when it is no regular file (a FIFO, a link to /dev/zero), is named and left alone:
// the run neither waits for a writer nor reads for ever, and decodes every recording.
class DoneListKindTest : public RecordingsBatchTest, public testing::WithParamInterface<const char*> {};

TEST_P(DoneListKindTest, NamedAndLeftAlone)
{
    const std::string args = "--audio -j 2 --archive '" + (folder_ / "station.sqlite").string() +
                             "' --station DL1ABC '" + (folder_ / "passes").string() + "'";
    ::setenv("XDG_STATE_HOME", (folder_ / "state").c_str(), 1);
    const ProgramRun first = runProgram(folder_, args);
    ASSERT_EQ(first.status, 0) << first.err;
    fs::path list;
    for (const auto& entry : fs::directory_iterator(folder_ / "state" / "qualt1-decoder" / "decoded")) list = entry;
    ASSERT_FALSE(list.empty());
    fs::remove(list);
    if (std::string(GetParam()) == "Fifo") {
        ASSERT_EQ(::mkfifo(list.c_str(), 0600), 0);
    } else {
        fs::create_symlink("/dev/zero", list);
    }
    const ProgramRun again = runProgram(folder_, args);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find("cannot read the list of recordings done"), std::string::npos) << again.err;
    EXPECT_NE(again.err.find("not a regular file"), std::string::npos) << again.err;
    EXPECT_EQ(rowsOf(again.out).size(), std::size_t{recordingCount});
}

INSTANTIATE_TEST_SUITE_P(Kinds, DoneListKindTest, testing::Values("Fifo", "LinkToDevZero"),
                         [](const testing::TestParamInfo<const char*>& row) { return std::string(row.param); });

// A folder given to --audio that cannot be read, or a sub-folder of one, is named with its reason and the exit
// status says so; every recording that can be read is decoded.
TEST_F(RecordingsBatchTest, FolderThatCannotBeReadIsNamed)
{
    const fs::path closed = folder_ / "passes" / "2024-05";
    fs::permissions(closed, fs::perms::none);
    const fs::path other = folder_ / "other";
    fs::create_directories(other);
    fs::permissions(other, fs::perms::owner_write);
    const ProgramRun run =
        runProgram(folder_, "--audio '" + (folder_ / "passes").string() + "' '" + other.string() + "'", true);
    fs::permissions(closed, fs::perms::owner_all);
    fs::permissions(other, fs::perms::owner_all);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("cannot read the folder '" + closed.string() + "': Permission denied"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("cannot read the folder '" + other.string() + "': Permission denied"), std::string::npos)
        << run.err;
    EXPECT_EQ(rowsOf(run.out).size(), std::size_t{recordingCount / 2});  // the folder's own ten
}

// Only what a batch can do is taken: one standard input, one start time, one recording's text.
struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    const char* message;
};

class BatchUsageTest : public testing::TestWithParam<UsageCase> {};

TEST_P(BatchUsageTest, RefusedWithAReason)
{
    const DecodeResult result = runDecodeCommand(GetParam().args);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchUsageTest,
    testing::Values(UsageCase{"StandardInputAmongOthers", {"--audio", "a.wav", "-"}, "cannot be one of several"},
                    UsageCase{"StartTimeOfSeveral",
                              {"--audio", "--start-time", "2024-05-04T23:17:10Z", "a.wav", "b.wav"},
                              "names one recording's start"},
                    UsageCase{"TextOfSeveral", {"--audio", "--text", "a.wav", "b.wav"}, "read one recording"},
                    UsageCase{"JobsForOneFile", {"--audio", "-j", "2", "a.wav"}, "--jobs goes with"},
                    UsageCase{"NoJobs", {"--audio", "-j", "0", "a.wav", "b.wav"}, "from 1 to 256"},
                    UsageCase{"SeveralTexts", {"a.txt", "b.txt"}, "more than one input file"}),
    [](const testing::TestParamInfo<UsageCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace qualt1
