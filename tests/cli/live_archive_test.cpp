// A live stream decoded into an archive by qualt1-decode, the program run as a station runs it: audio written into
// its standard input as it comes, its output read as it is written. A server stopped and frozen during the stream
// holds up no line and loses no frame; a program killed in the middle leaves every frame it wrote to the next run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "case_name.h"
#include "form_server.h"
#include "signal_generator.h"
#include "test_archives.h"

namespace qualt1 {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int rate = 8000;
constexpr double speed = 2;  // the stream comes twice as fast as real time

// The transmissions of a stream, each a frame after the marker with channel place 5 moving, and where the last
// mark of each ends in the stream's samples.
struct Stream {
    std::vector<std::int16_t> samples;
    std::vector<std::size_t> lastMarkEnds;
};

Stream streamOf(int transmissions)
{
    Stream stream;
    morse::SignalParams params;
    params.snrDb = 20;
    params.leadIn = 2;  // between transmissions: a pause that ends each line
    for (int n = 0; n < transmissions; ++n) {
        std::string text = "HI HI DE QUALT1 A45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX";
        text[text.find(" AB ") + 1] = "TAUV4E6B"[n % 8];  // channel place 5's field ("AB") moves
        params.seed = static_cast<std::uint32_t>(n + 1);
        const std::vector<float> samples = morse::synthesize(text, params);
        for (const float sample : samples)
            stream.samples.push_back(static_cast<std::int16_t>(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32000)));
        stream.lastMarkEnds.push_back(stream.samples.size() - static_cast<std::size_t>(params.leadIn * rate));
    }
    return stream;
}

// qualt1-decode reading raw samples from a pipe, its output read line by line as it comes, with the time each
// line came.
class Decoder {
public:
    Decoder(const std::vector<std::string>& args, const fs::path& errFile)
    {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        std::vector<std::string> argStrings{QUALT1_DECODE_PROGRAM, "--raw", "s16le", "--rate", std::to_string(rate)};
        argStrings.insert(argStrings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& arg : argStrings) argv.push_back(arg.data());
        argv.push_back(nullptr);
        const std::string err = errFile.string();
        pid_ = ::fork();
        if (pid_ == 0) {
            const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (errFd < 0 || ::dup2(in[0], 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(errFd, 2) < 0) ::_exit(126);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        reader_ = std::thread([this, fd = out[0]] {
            std::string pending;
            char buffer[4096];
            for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
                pending.append(buffer, static_cast<std::size_t>(got));
                for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                    const std::lock_guard lock(mutex_);
                    lines_.push_back({Clock::now(), pending.substr(0, end)});
                    pending.erase(0, end + 1);
                }
            }
            ::close(fd);
        });
    }
    ~Decoder()
    {
        closeInput();
        if (pid_ > 0) wait();
        if (reader_.joinable()) reader_.join();
    }

    // Writes the samples at `speed` times real time, in pieces of 50 ms of audio.
    void write(const std::int16_t* samples, std::size_t count)
    {
        constexpr std::size_t piece = rate / 20;
        for (std::size_t done = 0; done < count; done += piece) {
            const std::size_t bytes = std::min(piece, count - done) * sizeof(std::int16_t);
            ASSERT_EQ(::write(input_, samples + done, bytes), static_cast<ssize_t>(bytes));
            std::this_thread::sleep_for(std::chrono::duration<double>(0.05 / speed));
        }
    }
    void closeInput()
    {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
    }
    int wait()
    {
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_) return -1;
        pid_ = -1;
        if (reader_.joinable()) reader_.join();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void kill()
    {
        ::kill(pid_, SIGKILL);
        wait();
    }
    // The lines written so far, with the time each came.
    std::vector<std::pair<Clock::time_point, std::string>> lines()
    {
        const std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::vector<std::pair<Clock::time_point, std::string>> lines_;
};

std::string contentOf(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes the stream into the decoder at `speed` times real time, calling before(n) before transmission n, and
// gives the time each transmission's last mark was written.
template <typename Before>
std::vector<Clock::time_point> feed(Decoder& decoder, const Stream& stream, Before before)
{
    std::vector<Clock::time_point> lastMarkWritten;
    std::size_t written = 0;
    for (std::size_t n = 0; n < stream.lastMarkEnds.size(); ++n) {
        before(n);
        decoder.write(stream.samples.data() + written, stream.lastMarkEnds[n] - written);
        lastMarkWritten.push_back(Clock::now());
        written = stream.lastMarkEnds[n];
        const std::size_t end =
            n + 1 < stream.lastMarkEnds.size() ? stream.lastMarkEnds[n] + 2 * rate : stream.samples.size();
        decoder.write(stream.samples.data() + written, end - written);
        written = end;
    }
    return lastMarkWritten;
}

// The first frame's line, heard while the server answers, is how late a line is on this build (a sanitizer's build
// decodes slower); no later one, heard while the server is away, stopped or frozen, may be later than it by a
// second or more. A line held up by the server would wait at least for its cut (10 s); on this machine the lines
// come 0.35-0.38 s after their last mark, whatever the server does.
void expectNoLineHeldUp(const std::vector<std::pair<Clock::time_point, std::string>>& lines,
                        const std::vector<Clock::time_point>& lastMarkWritten)
{
    ASSERT_EQ(lines.size(), 1 + lastMarkWritten.size());  // the header, then a line a frame
    const double healthy = std::chrono::duration<double>(lines[1].first - lastMarkWritten[0]).count();
    EXPECT_LT(healthy, 5.0);
    std::string lateness = std::to_string(healthy);
    for (std::size_t n = 1; n < lastMarkWritten.size(); ++n) {
        const double late = std::chrono::duration<double>(lines[n + 1].first - lastMarkWritten[n]).count();
        EXPECT_LT(late, healthy + 1.0) << "frame " << n + 1 << ": " << lines[n + 1].second;
        lateness += " " + std::to_string(late);
    }
    // Each line's lateness in seconds, in the test's XML report (--gtest_output=xml).
    testing::Test::RecordProperty("lateness_seconds", lateness);
}

class LiveArchiveTest : public testing::TestWithParam<test::ArchiveBackend> {
protected:
    void SetUp() override
    {
        folder_ = fs::temp_directory_path() / ("qualt1-live-archive-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        ::setenv("XDG_STATE_HOME", (folder_ / "state").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(folder_); }
    fs::path folder_;
};

// While a live stream is decoded, the server is stopped before the second transmission, started again before the
// third, and frozen (its processes stopped: the connection stays open and nothing answers) before the fourth, then
// thawed at the end: no frame's line is held up, whatever the server does, and every frame is in the archive once
// when the run ends.
TEST_P(LiveArchiveTest, ServerStoppedAndFrozenHoldsUpNoLineAndLosesNoFrame)
{
    const char* control = std::getenv("QUALT1_TEST_POSTGRESQL_SERVER");
    if (!GetParam().server || !control) GTEST_SKIP() << "needs a PostgreSQL server the test can stop";
    const auto server = [&](const char* what) {
        ASSERT_EQ(std::system((std::string(control) + " " + what).c_str()), 0) << what;
    };
    const test::ScratchArchive archive(GetParam(), "live_outage");
    const Stream stream = streamOf(4);
    std::vector<Clock::time_point> lastMarkWritten;
    int status = -1;
    std::vector<std::pair<Clock::time_point, std::string>> lines;
    {
        Decoder decoder({"--archive", archive.location(), "--station", "DL1ABC"}, folder_ / "err");
        const char* before[] = {nullptr, "stop", "start", "freeze"};
        lastMarkWritten = feed(decoder, stream, [&](std::size_t n) {
            if (before[n]) server(before[n]);
        });
        std::this_thread::sleep_for(std::chrono::seconds(1));
        server("thaw");
        decoder.closeInput();
        status = decoder.wait();
        lines = decoder.lines();
    }
    const std::string said = contentOf(folder_ / "err");
    EXPECT_EQ(status, 0) << said;
    ASSERT_EQ(lines.size(), 1 + stream.lastMarkEnds.size()) << said;  // the header, then a line a frame
    expectNoLineHeldUp(lines, lastMarkWritten);
    EXPECT_EQ(archive.frameKeys().size(), stream.lastMarkEnds.size()) << said;
    EXPECT_NE(said.find("archive back:"), std::string::npos) << said;
    EXPECT_EQ(said.find("QPSQLDriver"), std::string::npos) << "a driver's own warning\n" << said;
}

// A program killed with kill -9 in the middle of a stream, while its archive cannot be written, loses no frame it
// wrote to its output: the next run with the same archive stores them, each once.
TEST_P(LiveArchiveTest, KilledInTheMiddleLosesNoFrameItWrote)
{
    if (GetParam().server) GTEST_SKIP() << "the archive is made unusable as a file";
    const fs::path location = folder_ / "station.sqlite";
    fs::create_directories(location);  // a folder where the archive should be: nothing can be stored yet
    const Stream stream = streamOf(3);
    std::vector<std::pair<Clock::time_point, std::string>> lines;
    {
        Decoder decoder({"--archive", location.string(), "--station", "DL1ABC"}, folder_ / "err");
        const std::size_t upTo = stream.lastMarkEnds[1] + 2 * rate;  // two transmissions and their pauses
        decoder.write(stream.samples.data(), upTo);
        for (int wait = 0; wait < 100 && decoder.lines().size() < 3; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        decoder.kill();
        lines = decoder.lines();
    }
    ASSERT_EQ(lines.size(), 3u) << contentOf(folder_ / "err");  // the header and two frames
    fs::remove(location);
    // The next run, here with no frame of its own, stores what the killed one left.
    const std::string next = "echo | " + std::string(QUALT1_DECODE_PROGRAM) + " --archive " + location.string() +
                             " > " + (folder_ / "out2").string() + " 2> " + (folder_ / "err2").string();
    ASSERT_EQ(std::system(next.c_str()), 0) << contentOf(folder_ / "err2");
    EXPECT_EQ(test::DirectConnection(location.string()).rows(QStringLiteral("SELECT received FROM frames")).size(), 2u);
}

// While a live stream is decoded with --forward, the telemetry server goes away before the second transmission,
// comes back hung (it takes each request and never answers) before the third, and answers again before the
// fourth: no line is held up, and the server has every frame when the run ends, each once.
TEST(LiveForwardTest, ServerDownAndHungHoldsUpNoLineAndLosesNoFrame)
{
    const fs::path folder = fs::temp_directory_path() / ("qualt1-live-forward-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    ::setenv("XDG_STATE_HOME", (folder / "state").c_str(), 1);
    auto server = std::make_unique<test::FormServer>(201);
    const int port = server->port();
    const std::string url = server->url();
    const Stream stream = streamOf(4);
    std::vector<Clock::time_point> lastMarkWritten;
    int status = -1;
    std::vector<std::pair<Clock::time_point, std::string>> lines;
    std::vector<std::string> forms;  // what the server took, before it went away and after
    {
        Decoder decoder({"--forward", url, "--station", "DL1ABC", "--norad-id", "99999", "--location", "50.1,10.5"},
                        folder / "err");
        lastMarkWritten = feed(decoder, stream, [&](std::size_t n) {
            if (n == 1) {
                forms = server->forms();
                server.reset();  // down: nothing listens
            }
            if (n == 2) {
                server = std::make_unique<test::FormServer>(201, port);
                server->silent = true;
            }
            if (n == 3) server->silent = false;
        });
        decoder.closeInput();
        status = decoder.wait();
        lines = decoder.lines();
    }
    const std::string said = contentOf(folder / "err");
    fs::remove_all(folder);
    ASSERT_EQ(lines.size(), 1 + stream.lastMarkEnds.size()) << said;  // the header, then a line a frame
    expectNoLineHeldUp(lines, lastMarkWritten);
    EXPECT_EQ(status, 0) << said;
    for (std::string& form : server->forms()) forms.push_back(std::move(form));
    std::set<std::string> distinct(forms.begin(), forms.end());
    EXPECT_EQ(distinct.size(), stream.lastMarkEnds.size()) << said;
    EXPECT_EQ(forms.size(), stream.lastMarkEnds.size()) << "a frame the server had was sent again\n" << said;
}

INSTANTIATE_TEST_SUITE_P(Backends, LiveArchiveTest, testing::ValuesIn(test::archiveBackends()),
                         qualt1::test::CaseName());

}  // namespace
}  // namespace qualt1
