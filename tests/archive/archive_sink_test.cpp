// Frames on their way into an archive: kept on the disk first (the outbox), stored from there in the background,
// and never lost to a crash or to a server that goes away, stops answering or comes back. Against SQLite always,
// and against a real PostgreSQL server (tests/e2e/postgresql_archive.sh) that the tests stop, start and freeze.
#include "archive_sink.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "case_name.h"
#include "frame_reader.h"
#include "outbox.h"
#include "test_archives.h"

namespace qualt1 {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::vector<std::string> lines = {"A45TAUT4T6TABBBTTUA4A6ATUUUXX", "B10VE64EB4AATTBUV6EEEB4VVAAXX",
                                        "A46TAUT4T6TABBBTTUA4A6ATUUUXX", "B11VE64EB4AATTBUV6EEEB4VVAAXX"};

ArchivedFrame frameAt(std::size_t i, double utc)
{
    const std::string& line = lines[i % lines.size()];
    ArchivedFrame frame = archivedFrame(*readFrame(line, line.size()));
    frame.utc = utc;
    frame.station = "DL1ABC";
    frame.source = "UDP 127.0.0.1:7355";
    frame.toneHz = 812.5;
    return frame;
}

// A folder of the test's own for outboxes, set as XDG_STATE_HOME, removed afterwards.
class OutboxFolder : public testing::Test {
protected:
    void SetUp() override
    {
        std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        folder_ = fs::temp_directory_path() / ("qualt1-outbox-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(folder_);
        ::setenv("XDG_STATE_HOME", folder_.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(folder_); }
    fs::path folder_;
};

using OutboxTest = OutboxFolder;

// Every field of a frame comes back from its line as it went in, texts with tabs, line ends and backslashes too.
TEST_F(OutboxTest, LineGivesTheFrameBack)
{
    ArchivedFrame frame = frameAt(1, 1714864630.125);
    frame.source = "a\\b\tc\nd.wav";
    frame.station = "";
    frame.snrDb = -7.25;
    const std::optional<ArchivedFrame> back = Outbox::frameOf(Outbox::line(frame));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->kind, frame.kind);
    EXPECT_EQ(back->pairs, frame.pairs);
    EXPECT_EQ(back->unrecognised, frame.unrecognised);
    EXPECT_EQ(back->received, frame.received);
    EXPECT_EQ(back->utc, frame.utc);
    EXPECT_EQ(back->source, frame.source);
    EXPECT_EQ(back->station, frame.station);
    EXPECT_EQ(back->toneHz, frame.toneHz);
    EXPECT_EQ(back->snrDb, frame.snrDb);
    frame.utc.reset();
    frame.toneHz.reset();
    EXPECT_FALSE(Outbox::frameOf(Outbox::line(frame))->utc.has_value());
    for (const std::string& bad :
         std::vector<std::string>{"", "C\t0", "A\tx", "2\tA\tx", Outbox::line(frame) + "\textra"})
        EXPECT_FALSE(Outbox::frameOf(bad).has_value()) << bad;
}

// The outbox's file removed while the program runs (its folder and lock left): the frames waiting are written
// there again and the outbox goes on taking frames.
TEST_F(OutboxTest, FileRemovedAloneIsWrittenAgain)
{
    Outbox box(folder_ / "box");
    std::string said;
    box.onRemade([&said](const std::string& message) { said += message; });
    box.add(frameAt(0, 1000));
    fs::path file;
    for (const auto& entry : fs::directory_iterator(folder_ / "box"))
        if (entry.path().extension() == ".frames") file = entry.path();
    ASSERT_FALSE(file.empty());
    fs::remove(file);
    box.add(frameAt(1, 1060));
    EXPECT_NE(said.find("was removed while the program ran; 1 frame waiting in it is written there again"),
              std::string::npos)
        << said;
    std::ifstream in(file);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    box.taken(1);
    EXPECT_EQ(box.size(), 1u);
}

// A file archive's frames wait in one outbox however the file is named, and a file of the same name in another
// folder is another archive with an outbox of its own; a server's outbox is named without the password.
TEST_F(OutboxTest, FileArchiveHasOneOutboxWhateverItsName)
{
    const fs::path here = folder_ / "station", there = folder_ / "elsewhere";
    fs::create_directories(here / "sub");
    fs::create_directories(there);
    fs::create_symlink(here, folder_ / "link");
    const fs::path before = fs::current_path();
    fs::current_path(here);
    const fs::path relative = outboxOf("archive.sqlite");
    fs::current_path(there);
    const fs::path otherFolder = outboxOf("archive.sqlite");
    fs::current_path(before);
    EXPECT_EQ(outboxOf((here / "archive.sqlite").string()), relative);
    EXPECT_EQ(outboxOf((here / "sub" / ".." / "archive.sqlite").string()), relative);
    EXPECT_EQ(outboxOf((folder_ / "link" / "archive.sqlite").string()), relative);
    EXPECT_NE(otherFolder, relative);
    const fs::path server = outboxOf("postgresql://qualt1@db.example:5433/club");
    EXPECT_EQ(server, outboxOf("postgresql://qualt1@db.example:5433/club"));
    EXPECT_NE(server, outboxOf("postgresql://qualt1@db.example:5433/other"));
    EXPECT_THROW(outboxOf("postgresql://qualt1:hunter2@db.example/club"), ArchiveError);
}

// A location that names no archive (the window's ARCHIVE setting is not checked as the command line is) is refused
// before an outbox is made for it: no folder anywhere holds its password, and the message does not show it.
TEST_F(OutboxTest, NoOutboxForALocationThatIsNoArchive)
{
    for (const std::string location : {"mysql://qualt1:hunter2@db.example/club",
                                       "PostgreSQL://qualt1:hunter2@db.example/club", "file:club.sqlite?mode=memory"}) {
        try {
            ArchiveSink sink(location, [](const std::string&) {});
            ADD_FAILURE() << location << " taken";
        } catch (const ArchiveError& e) {
            EXPECT_EQ(std::string(e.what()).find("hunter2"), std::string::npos) << e.what();
        }
    }
    EXPECT_FALSE(fs::exists(folder_ / "qualt1-decoder" / "outbox"));
}

// An outbox an earlier version left holds the channels' engineering values, not their pair indices: its frames
// are read with the pairs those values come from, and a value no field gives makes the line unreadable.
TEST_F(OutboxTest, ReadsTheLinesOfTheFirstFormat)
{
    // A Ch B frame as the first format wrote it: each value in "%.17g".
    const ArchivedFrame frame = frameAt(1, 1714864630.125);
    std::string old(1, frame.kind);
    const auto add = [&old](const std::string& field) { old += "\t" + field; };
    char number[40];
    std::snprintf(number, sizeof number, "%.17g", frame.mode);
    add(number);
    for (int place = 1; place <= channelsPerKind; ++place) {
        std::snprintf(number, sizeof number, "%.17g", frame.value(place));
        add(number);
    }
    add(frame.unrecognised);
    add(frame.received);
    add("1714864630.125");
    add("pass.wav");
    add("DL1ABC");
    add("");
    add("");
    const std::optional<ArchivedFrame> back = Outbox::frameOf(old);
    ASSERT_TRUE(back.has_value()) << old;
    EXPECT_EQ(back->pairs, frame.pairs);
    EXPECT_EQ(back->received, frame.received);
    EXPECT_EQ(back->utc, 1714864630.125);
    EXPECT_EQ(back->source, "pass.wav");
    EXPECT_FALSE(back->toneHz.has_value());
    const std::size_t firstValue = old.find('\t', 2) + 1;
    old.replace(firstValue, old.find('\t', firstValue) - firstValue, "1e-300");  // a value no field gives
    EXPECT_FALSE(Outbox::frameOf(old).has_value()) << old;
}

// A program killed (kill -9: no destructor runs) right after adding frames leaves them to the next outbox opened on
// the same folder, which takes them over; one that is still running keeps its own.
TEST_F(OutboxTest, FramesOfAKilledProgramAreTakenOver)
{
    const fs::path box = Outbox::folderFor("archive.sqlite");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Outbox outbox(box);
        for (std::size_t i = 0; i < 3; ++i) outbox.add(frameAt(i, 1000.0 + static_cast<double>(i)));
        ::kill(::getpid(), SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    {
        Outbox running(box);
        running.add(frameAt(3, 2000));
        Outbox next(box);
        EXPECT_EQ(running.size(), 4u);  // the killed program's three, then its own
        EXPECT_EQ(next.size(), 0u);     // the running one's are its own
        const std::vector<ArchivedFrame> waiting = running.waiting(10);
        ASSERT_EQ(waiting.size(), 4u);
        EXPECT_EQ(waiting[0].utc, 1000.0);
        EXPECT_EQ(waiting[3].utc, 2000.0);
        running.taken(2);
        EXPECT_EQ(running.waiting(10).front().utc, 1002.0);
    }
    // Both ended: the two frames not taken are left to the next.
    Outbox after(box);
    EXPECT_EQ(after.size(), 2u);
    after.taken(2);
}

class ArchiveSinkTest : public OutboxFolder, public testing::WithParamInterface<test::ArchiveBackend> {
protected:
    // The sink's messages, as a program would print them.
    ArchiveSink::Report recorder()
    {
        return [this](const std::string& message) {
            const std::lock_guard lock(mutex_);
            messages_ += message + "\n";
        };
    }
    std::string messages()
    {
        const std::lock_guard lock(mutex_);
        return messages_;
    }
    std::mutex mutex_;
    std::string messages_;
};

// Frames added are stored in the background and the outbox is left empty; adding never waits for the archive.
TEST_P(ArchiveSinkTest, StoresEveryFrameOnce)
{
    test::ScratchArchive archive(GetParam(), "sink_stores");
    {
        ArchiveSink sink(archive.location(), recorder());
        for (std::size_t i = 0; i < 4; ++i) sink.add(frameAt(i, 1714864630 + 60.0 * static_cast<double>(i)));
        sink.add(frameAt(0, 1714864630));  // the same frame again
        EXPECT_EQ(sink.finish(30), 0u) << messages();
    }
    EXPECT_EQ(archive.frameKeys().size(), 4u);
    EXPECT_EQ(messages(), "");
}

// An archive that cannot be used: the frames wait in the outbox, each named at the end, and the next sink for the
// archive stores them once it can be used.
TEST_P(ArchiveSinkTest, FramesWaitForAnArchiveThatCannotBeUsed)
{
    if (GetParam().server) GTEST_SKIP() << "a file that cannot be opened is SQLite's case";
    test::ScratchArchive archive(GetParam(), "sink_waits");
    fs::create_directories(archive.location());  // a folder where the file should be
    {
        ArchiveSink sink(archive.location(), recorder(), {.firstRetrySeconds = 0.05});
        sink.add(frameAt(0, 1714864630));
        sink.add(frameAt(1, 1714864690));
        EXPECT_EQ(sink.finish(1), 2u);
    }
    const std::string said = messages();
    EXPECT_NE(said.find("not a regular file; the frames wait in "), std::string::npos) << said;
    EXPECT_NE(said.find("2 frames could not be stored"), std::string::npos) << said;
    EXPECT_NE(said.find("\n  2024-05-04T23:17:10.000Z A45TAUT4T6TABBBTTUA4A6ATUUU from UDP"), std::string::npos)
        << said;
    fs::remove(archive.location());
    {
        ArchiveSink sink(archive.location(), recorder());
        EXPECT_EQ(sink.finish(30), 0u) << messages();
    }
    EXPECT_EQ(archive.frameKeys().size(), 2u);
}

// The archive file replaced while the sink stores into it (another archive moved over it with mv): noticed and
// said, and the frames from then on go to the file at the path, which stays a sound archive.
TEST_P(ArchiveSinkTest, FileReplacedWhileStoringIsNoticed)
{
    if (GetParam().server) GTEST_SKIP() << "a file archive's case";
    test::ScratchArchive archive(GetParam(), "sink_replaced");
    const fs::path path = archive.location();
    const fs::path other = path.parent_path() / "other.sqlite";
    ArchiveSink sink(path.string(), recorder());
    sink.add(frameAt(0, 1714864630));
    ASSERT_TRUE(sink.flush(30)) << messages();
    {
        fs::create_directories(other.parent_path());
        Archive(other.string()).store({frameAt(1, 1714864690)});
    }
    fs::rename(other, path);
    sink.add(frameAt(2, 1714864750));
    EXPECT_EQ(sink.finish(30), 0u) << messages();
    EXPECT_NE(messages().find("was replaced or moved while the program ran"), std::string::npos) << messages();
    Archive replaced(path.string());
    EXPECT_EQ(replaced.size(), 2u);  // its own frame and the one stored after it came
    EXPECT_EQ(replaced.frames(0, 2e9).back().utc, 1714864750.0);
}

// The server runs, is stopped, comes back, is frozen (its processes stopped: connections stay open and nothing
// answers) and thaws, while frames keep coming: adding never waits, each outage is said once when it starts and
// once when it ends, and every frame ends in the archive exactly once.
TEST_P(ArchiveSinkTest, ServerStoppedAndFrozenLosesNothing)
{
    const char* control = std::getenv("QUALT1_TEST_POSTGRESQL_SERVER");
    if (!GetParam().server || !control) GTEST_SKIP() << "needs a PostgreSQL server the test can stop";
    const auto server = [&](const char* what) {
        ASSERT_EQ(std::system((std::string(control) + " " + what).c_str()), 0) << what;
    };
    test::ScratchArchive archive(GetParam(), "sink_outage");
    double slowest = 0;
    std::size_t added = 0;
    {
        ArchiveSink sink(archive.location(), recorder(),
                         {.firstRetrySeconds = 0.2, .lastRetrySeconds = 1, .statementSeconds = 2});
        const auto add = [&] {
            const auto start = Clock::now();
            sink.add(frameAt(added, 1714864630 + 60.0 * static_cast<double>(added)));
            ++added;
            slowest = std::max(slowest, std::chrono::duration<double>(Clock::now() - start).count());
        };
        add();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        server("stop");
        add();
        add();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        server("start");
        for (int wait = 0; wait < 100 && sink.waiting() > 0; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(sink.waiting(), 0u) << messages();
        server("freeze");
        const std::size_t saidBefore = messages().size();
        add();
        add();
        std::this_thread::sleep_for(std::chrono::milliseconds(4000));
        EXPECT_GT(sink.waiting(), 0u);
        // The statement the frozen server holds is cut after 2 s: the outage is said while it lasts.
        EXPECT_NE(messages().find("are stored when it is back", saidBefore), std::string::npos) << messages();
        server("thaw");
        EXPECT_EQ(sink.finish(30), 0u) << messages();
    }
    EXPECT_LT(slowest, 0.5) << "adding a frame waited for the archive";
    EXPECT_EQ(archive.frameKeys().size(), added);
    const std::string said = messages();
    EXPECT_NE(said.find("archive back: 2 frames stored late"), std::string::npos) << said;
    // Once after the stop, once after the freeze.
    EXPECT_NE(said.find("archive back: ", said.find("archive back: ") + 1), std::string::npos) << said;
    EXPECT_EQ(said.find("could not be stored"), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(Backends, ArchiveSinkTest, testing::ValuesIn(test::archiveBackends()),
                         qualt1::test::CaseName());

}  // namespace
}  // namespace qualt1
