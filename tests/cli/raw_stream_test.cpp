// Headerless samples as a receiver pipes them (qualt1-decode --raw), audio over UDP as gqrx and SDR++ send it
// (--udp, through a real socket), and a live stream ended by a signal.
#include <gtest/gtest.h>

#include "case_name.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "run_decode_command.h"
#include "signal_generator.h"
#include "udp_sender.h"
#include "utc_time.h"

namespace qualt1::morse {
namespace {

using qualt1::test::PrintTo;

// The samples as headerless bytes: little-endian, the signal on the first channel, the others silent.
std::string rawBytes(const std::vector<float>& samples, bool isFloat, int channels)
{
    std::string bytes;
    for (const float sample : samples)
        for (int c = 0; c < channels; ++c) {
            const float value = c == 0 ? sample : 0.0f;
            if (isFloat) {
                std::uint32_t bits = 0;
                std::memcpy(&bits, &value, sizeof bits);
                for (int b = 0; b < 4; ++b) bytes += static_cast<char>(bits >> (8 * b));
            } else {
                const auto v = static_cast<std::int16_t>(std::lround(std::clamp(value, -1.0f, 1.0f) * 32767));
                bytes += static_cast<char>(v & 0xFF);
                bytes += static_cast<char>((v >> 8) & 0xFF);
            }
        }
    return bytes;
}

// The decoder program started with the given arguments, its standard input, output and error on pipes (our
// ends here); pid is -1 where it could not be started.
struct Program {
    pid_t pid = -1;
    int input = -1, output = -1, errors = -1;
};

Program startProgram(std::vector<const char*> args)
{
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (const int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        args.insert(args.begin(), "qualt1-decode");
        args.push_back(nullptr);
        execv(QUALT1_DECODE_PROGRAM, const_cast<char* const*>(args.data()));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    return {pid, in[1], out[0], err[0]};
}

struct RawCase {
    const char* name;
    std::vector<std::string> args;
    bool isFloat;
    int channels;
    int rate;
};

class RawStreamTest : public testing::TestWithParam<RawCase> {};

TEST_P(RawStreamTest, BothFramesFromStandardInput)
{
    const RawCase& c = GetParam();
    const DecodeResult r = runDecodeCommand(c.args, rawBytes(clearBeacon(c.rate), c.isFloat, c.channels));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nA,1,1,45,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nB,1,2,10,"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Samples, RawStreamTest,
    testing::Values(RawCase{"S16Mono48k", {"--raw", "s16le", "--rate", "48000", "-"}, false, 1, 48000},
                    RawCase{"S16Mono8kNoFile", {"--raw", "s16le", "--rate", "8000"}, false, 1, 8000},
                    RawCase{
                        "F32Stereo16k", {"--raw", "f32le", "--rate", "16000", "--channels", "2", "-"}, true, 2, 16000}),
    qualt1::test::CaseName());

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    const char* message;
};

class RawUsageTest : public testing::TestWithParam<UsageCase> {};

TEST_P(RawUsageTest, UsageErrorSaysWhy)
{
    const UsageCase& c = GetParam();
    const DecodeResult r = runDecodeCommand(c.args, "");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Usage, RawUsageTest,
    testing::Values(UsageCase{"NoRate", {"--raw", "s16le", "-"}, "--raw needs --rate"},
                    UsageCase{"UnknownFormat", {"--raw", "u8", "--rate", "8000"}, "unknown sample format 'u8'"},
                    UsageCase{"RateTooLow", {"--raw", "s16le", "--rate", "4000"}, "from 8000 to 48000 Hz, not '4000'"},
                    UsageCase{"RateNotANumber", {"--raw", "s16le", "--rate", "48k"}, "not '48k'"},
                    UsageCase{"TooManyChannels",
                              {"--raw", "s16le", "--rate", "8000", "--channels", "17"},
                              "from 1 to 16, not '17'"},
                    UsageCase{"RateWithoutRaw", {"--rate", "8000"}, "--rate and --channels go with --raw"},
                    UsageCase{"RawAndAudio", {"--raw", "s16le", "--rate", "8000", "--audio"}, "give one"}),
    qualt1::test::CaseName());

// The program itself, fed a live stream through a pipe that stays open: the first frame is written while the
// stream goes on, and SIGINT (or SIGTERM) ends the input, the transmission under way decoded and written before a
// clean exit.
class StopSignalTest : public testing::TestWithParam<int> {};

TEST_P(StopSignalTest, FrameOutAsDecodedThenTheLastOneOnTheSignal)
{
    constexpr int rate = 8000;
    // The first transmission and the pause after it, then the second up to a fifth of a second after its last
    // mark: the pause that would end it never comes.
    const std::vector<float> both = clearBeacon(rate);
    std::size_t lastMark = both.size();
    while (lastMark > 0 && std::abs(both[lastMark - 1]) < 0.3f) --lastMark;
    const std::string bytes = rawBytes(both, false, 1);
    const std::size_t cut = std::min(bytes.size(), 2 * (lastMark + rate / 5));
    const Program program = startProgram({"--raw", "s16le", "--rate", "8000", "-"});
    ASSERT_GE(program.pid, 0);
    fcntl(program.output, F_SETFL, O_NONBLOCK);
    std::string out;
    const auto readOut = [&] {
        char buffer[4096];
        for (ssize_t got; (got = read(program.output, buffer, sizeof buffer)) > 0;)
            out.append(buffer, static_cast<std::size_t>(got));
    };
    // As fast as the pipe takes it.
    for (std::size_t at = 0; at < cut;) {
        const ssize_t put = write(program.input, bytes.data() + at, std::min<std::size_t>(4096, cut - at));
        ASSERT_GT(put, 0);
        at += static_cast<std::size_t>(put);
        readOut();
    }
    // The first frame comes out while the stream is still open.
    const auto start = std::chrono::steady_clock::now();
    while (out.find("\nA,1,1,45,") == std::string::npos &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        readOut();
    }
    EXPECT_NE(out.find("\nA,1,1,45,"), std::string::npos) << out;
    EXPECT_EQ(out.find("\nB,"), std::string::npos) << out;
    kill(program.pid, GetParam());
    int status = 0;
    ASSERT_EQ(waitpid(program.pid, &status, 0), program.pid);
    close(program.input);
    close(program.errors);
    fcntl(program.output, F_SETFL, 0);
    readOut();
    close(program.output);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The second transmission, heard to its end, is decoded on the signal.
    EXPECT_NE(out.find("\nB,1,2,10,"), std::string::npos) << out;
    // Live input is timed by the clock: the first frame began about when the stream did, its time in UTC.
    const std::size_t row = out.find("\nA,1,1,45,");
    ASSERT_NE(row, std::string::npos);
    const std::size_t end = out.find('\n', row + 1);
    const std::string time = out.substr(out.rfind(',', end) + 1, end - out.rfind(',', end) - 1);
    const std::optional<double> began = parseIsoTime(time);
    ASSERT_TRUE(began.has_value()) << time;
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_NEAR(*began, now, 30) << time;
}

// A FLAC recording on standard input is taken whole before it is decoded; the program that writes it (a recorder)
// has not closed the pipe when the user stops the decoder: the signal ends the taking within a second, and the
// recording that came is decoded, its frames written, with a clean exit and no word of an interrupted read.
TEST_P(StopSignalTest, StreamTakenWholeEndsWhereTheSignalCame)
{
    constexpr int rate = 8000;
    const std::vector<float> beacon = clearBeacon(rate);
    const std::string file = testing::TempDir() + "qualt1-stop-" + std::to_string(getpid()) + ".flac";
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
    ASSERT_NE(out, nullptr) << sf_strerror(nullptr);
    sf_writef_float(out, beacon.data(), static_cast<sf_count_t>(beacon.size()));
    sf_close(out);
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::remove(file.c_str());

    const Program program = startProgram({"--audio", "-"});
    ASSERT_GE(program.pid, 0);
    // Read on the side, so that the program never waits to write.
    std::string said, written;
    std::thread readers[] = {std::thread([&] {
                                 char buffer[4096];
                                 for (ssize_t got; (got = read(program.output, buffer, sizeof buffer)) > 0;)
                                     written.append(buffer, static_cast<std::size_t>(got));
                             }),
                             std::thread([&] {
                                 char buffer[4096];
                                 for (ssize_t got; (got = read(program.errors, buffer, sizeof buffer)) > 0;)
                                     said.append(buffer, static_cast<std::size_t>(got));
                             })};
    ASSERT_EQ(write(program.input, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // all taken; the program waits for more
    kill(program.pid, GetParam());
    const auto signalled = std::chrono::steady_clock::now();
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(program.pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() - signalled < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (ended == 0) {
        kill(program.pid, SIGKILL);
        waitpid(program.pid, &status, 0);
    }
    close(program.input);
    for (std::thread& reader : readers) reader.join();
    close(program.output);
    close(program.errors);
    ASSERT_EQ(ended, program.pid) << "still running 20 s after the signal";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << said;
    EXPECT_EQ(said.find("nterrupted"), std::string::npos) << said;
    EXPECT_NE(written.find("\nA,1,1,45,"), std::string::npos) << written;
    EXPECT_NE(written.find("\nB,1,2,10,"), std::string::npos) << written;
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest, testing::Values(SIGINT, SIGTERM),
                         [](const testing::TestParamInfo<int>& signal) {
                             return std::string(signal.param == SIGINT ? "Interrupt" : "Terminate");
                         });

// A source faster than the decoding (a long raw file, or /dev/urandom through a pipe) always holds more to read:
// the signal still ends the run at once, after no more than a few seconds of audio, not after all of it.
TEST_P(StopSignalTest, EndsAtOnceWhateverTheSourceHolds)
{
    // 30 minutes of noise at 8 kHz: decoding all of it takes ten seconds and more.
    const std::string file = testing::TempDir() + "qualt1-stop-" + std::to_string(getpid()) + ".raw";
    {
        std::mt19937 random(5);
        std::normal_distribution<float> noise(0, 0.1f);
        std::vector<float> samples(8000 * 60 * 30);
        for (float& sample : samples) sample = noise(random);
        std::ofstream(file, std::ios::binary) << rawBytes(samples, false, 1);
    }
    const Program program = startProgram({"--raw", "s16le", "--rate", "8000", file.c_str()});
    ASSERT_GE(program.pid, 0);
    close(program.input);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto signalled = std::chrono::steady_clock::now();
    kill(program.pid, GetParam());
    int status = 0;
    ASSERT_EQ(waitpid(program.pid, &status, 0), program.pid);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    close(program.output);
    close(program.errors);
    std::remove(file.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_LT(took, 5) << "the rest of the file was decoded after the signal";
}

// A live stream on standard input is timed by the clock: its first sample was heard when it was written into the
// pipe. A WAV stream is stamped as raw samples are (not late by the 64 KiB its first read waits for: 4 s at
// 8 kHz), and audio already waiting in the pipe when the decoder starts (a recorder started first)
// counts as heard before it, not as the decoder's first read.
struct StampCase {
    const char* name;
    bool wav;
    double backlogSeconds;  // audio in the pipe before the decoder starts
    double pacedSeconds;    // audio written at the pace of real time, before the rest at once
};

class LiveStampTest : public testing::TestWithParam<StampCase> {};

TEST_P(LiveStampTest, FirstFrameStampedWhenItWasHeard)
{
    const StampCase& c = GetParam();
    constexpr int rate = 8000;
    const std::vector<float> samples = clearBeacon(rate);
    std::string stream;
    if (c.wav) {
        const std::vector<unsigned char> wav = wavBytes(samples, rate);
        stream.assign(wav.begin(), wav.end());
    } else {
        stream = rawBytes(samples, false, 1);
    }
    const std::size_t header = c.wav ? 44 : 0;
    // Where the first frame's transmission begins in the stream, from the stream decoded as a file.
    const std::string file =
        testing::TempDir() + "qualt1-stamp-" + std::to_string(getpid()) + (c.wav ? ".wav" : ".raw");
    std::ofstream(file, std::ios::binary) << stream;
    std::vector<std::string> fileArgs =
        c.wav ? std::vector<std::string>{"--audio"} : std::vector<std::string>{"--raw", "s16le", "--rate", "8000"};
    for (const std::string& arg : {std::string("--start-time"), std::string("2024-05-04T00:00:00Z"), file})
        fileArgs.push_back(arg);
    const DecodeResult reference = runDecodeCommand(fileArgs, "");
    std::remove(file.c_str());
    const std::size_t referenceRow = reference.out.find("\nA,1,1,45,");
    ASSERT_NE(referenceRow, std::string::npos) << reference.out;
    const auto timeOf = [](const std::string& out, std::size_t row) {
        const std::size_t end = out.find('\n', row + 1);
        return parseIsoTime(out.substr(out.rfind(',', end) + 1, end - out.rfind(',', end) - 1));
    };
    const double offset = *timeOf(reference.out, referenceRow) - *parseIsoTime("2024-05-04T00:00:00Z");

    int in[2];
    ASSERT_EQ(pipe(in), 0);
    const auto wallClock = [] {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
    const std::size_t bytesPerSecond = 2 * rate;
    const auto backlog = std::min(stream.size(), header + static_cast<std::size_t>(c.backlogSeconds * bytesPerSecond));
    ASSERT_EQ(write(in[1], stream.data(), backlog), static_cast<ssize_t>(backlog));
    // As a recorder started backlogSeconds ago would have written it.
    const double firstSample = wallClock() - c.backlogSeconds;
    std::vector<const char*> args = c.wav ? std::vector<const char*>{"--audio", "-"}
                                          : std::vector<const char*>{"--raw", "s16le", "--rate", "8000", "-"};
    args.insert(args.begin(), "qualt1-decode");
    args.push_back(nullptr);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        for (const int fd : {in[0], in[1], out[0], out[1]}) close(fd);
        execv(QUALT1_DECODE_PROGRAM, const_cast<char* const*>(args.data()));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    // Then so many seconds at the pace of real time, a tenth of a second at a time, then the rest at once.
    std::size_t at = backlog;
    const double pacedFrom = wallClock();
    while (at < stream.size() && wallClock() - pacedFrom < c.pacedSeconds) {
        const std::size_t due = backlog + static_cast<std::size_t>((wallClock() - pacedFrom) * bytesPerSecond);
        if (due > at) {
            const std::size_t chunk = std::min(due, stream.size()) - at;
            ASSERT_EQ(write(in[1], stream.data() + at, chunk), static_cast<ssize_t>(chunk));
            at += chunk;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (ssize_t put; at < stream.size(); at += static_cast<std::size_t>(put)) {
        put = write(in[1], stream.data() + at, stream.size() - at);
        ASSERT_GT(put, 0);
    }
    close(in[1]);
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const std::size_t row = got.find("\nA,1,1,45,");
    ASSERT_NE(row, std::string::npos) << got;
    const std::optional<double> began = timeOf(got, row);
    ASSERT_TRUE(began.has_value());
    EXPECT_NEAR(*began, firstSample + offset, 0.4) << "stamped " << *began - (firstSample + offset) << " s off";
}

INSTANTIATE_TEST_SUITE_P(Streams, LiveStampTest,
                         testing::Values(StampCase{"WavPaced", true, 0, 5}, StampCase{"RawPaced", false, 0, 5},
                                         StampCase{"WavWaitingInThePipe", true, 3, 2},
                                         StampCase{"RawWaitingInThePipe", false, 3, 2}),
                         qualt1::test::CaseName());

// A live stream that stalls between two transmissions (a recorder paused, an SDR program's stream held back) and
// then goes on is timed by the clock again: the second frame is stamped when it was heard, not as many seconds
// early as the stream was silent.
TEST(LiveStamp, StreamThatStallsIsTimedByTheClockAgain)
{
    constexpr int rate = 8000;
    constexpr double stall = 8;
    const std::string piece = rawBytes(clearBeacon(rate, "A45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX"), false, 1);
    const auto timesOf = [](const std::string& out) {
        std::vector<double> times;
        for (std::size_t row = out.find("\nA,"); row != std::string::npos; row = out.find("\nA,", row + 1)) {
            const std::size_t end = out.find('\n', row + 1);
            const std::optional<double> time =
                parseIsoTime(out.substr(out.rfind(',', end) + 1, end - out.rfind(',', end) - 1));
            if (time) times.push_back(*time);
        }
        return times;
    };
    // Where the two transmissions begin in the stream, from the stream decoded as a file.
    const std::string file = testing::TempDir() + "qualt1-stall-" + std::to_string(getpid()) + ".raw";
    std::ofstream(file, std::ios::binary) << piece << piece;
    const DecodeResult reference =
        runDecodeCommand({"--raw", "s16le", "--rate", "8000", "--start-time", "2024-05-04T00:00:00Z", file}, "");
    std::remove(file.c_str());
    const std::vector<double> apart = timesOf(reference.out);
    ASSERT_EQ(apart.size(), 2u) << reference.out;

    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        for (const int fd : {in[0], in[1], out[0], out[1]}) close(fd);
        const char* args[] = {"qualt1-decode", "--raw", "s16le", "--rate", "8000", "-", nullptr};
        execv(QUALT1_DECODE_PROGRAM, const_cast<char* const*>(args));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    // The first transmission at the pace of real time, a tenth of a second at a time; then nothing for `stall`
    // seconds; then the second at the pace of real time again, as a receiver goes on.
    const auto send = [&](double pacedSeconds) {
        const auto began = std::chrono::steady_clock::now();
        std::size_t at = 0;
        for (;;) {
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
            const std::size_t due =
                elapsed >= pacedSeconds
                    ? piece.size()
                    : std::min(piece.size(), static_cast<std::size_t>(elapsed * 2 * rate) & ~std::size_t{1});
            while (at < due) {
                const ssize_t put = write(in[1], piece.data() + at, due - at);
                if (put <= 0) return false;
                at += static_cast<std::size_t>(put);
            }
            if (at == piece.size()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    };
    ASSERT_TRUE(send(1e9));
    std::this_thread::sleep_for(std::chrono::duration<double>(stall));
    ASSERT_TRUE(send(1e9));
    close(in[1]);
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const std::vector<double> heard = timesOf(got);
    ASSERT_EQ(heard.size(), 2u) << got;
    EXPECT_NEAR(heard[1] - heard[0], apart[1] - apart[0] + stall, 1.0)
        << "the stall of " << stall << " s is not in the times: " << heard[1] - heard[0] << " s apart against "
        << apart[1] - apart[0] << " s in the stream";
}

// The port a program started with --udp 127.0.0.1:0 listens on, from the line that says where it listens (kept in
// `said`); -1 when it does not say.
int listeningPort(const Program& program, std::string& said)
{
    char buffer[4096];
    while (said.find('\n') == std::string::npos) {
        const ssize_t got = read(program.errors, buffer, sizeof buffer);
        if (got <= 0) break;
        said.append(buffer, static_cast<std::size_t>(got));
    }
    const std::string prefix = "listening for UDP audio on 127.0.0.1:";
    const std::size_t at = said.find(prefix);
    return at == std::string::npos ? -1 : std::stoi(said.substr(at + prefix.size()));
}

// The program's output up to the first frame's line (the decoder has followed the stream that far), or a minute at
// most; then SIGINT, after which the program decodes what its socket still holds and ends. Gives its output and
// its exit status; what it says on standard error is added to `said`.
std::pair<std::string, int> outputThenStop(const Program& program, std::string& said)
{
    std::string out;
    char buffer[4096];
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (out.find("\nA,1,1,45,") == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd ready{program.output, POLLIN, 0};
        if (poll(&ready, 1, 200) <= 0) continue;
        const ssize_t got = read(program.output, buffer, sizeof buffer);
        if (got <= 0) break;
        out.append(buffer, static_cast<std::size_t>(got));
    }
    kill(program.pid, SIGINT);
    for (ssize_t got; (got = read(program.output, buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(got));
    for (ssize_t got; (got = read(program.errors, buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(got));
    int status = 0;
    const bool ended = waitpid(program.pid, &status, 0) == program.pid;
    close(program.output);
    close(program.errors);
    return {out, ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// The program listening on a UDP port the system picks, fed the beacon in datagrams of 1024 samples at three times
// the pace of real time, as gqrx sends them (faster than a sanitizer's build decodes on a busy machine, the
// socket's buffer would overflow and lose datagrams, as it would for any live receiver); SIGINT then ends it with
// both frames written and a clean exit.
TEST(UdpAudio, FramesFromDatagramsThenACleanStop)
{
    constexpr int rate = 16000;
    const std::string bytes = rawBytes(clearBeacon(rate), false, 1);
    const Program program = startProgram({"--udp", "127.0.0.1:0", "--rate", "16000"});
    ASSERT_GE(program.pid, 0);
    close(program.input);
    std::string said;
    const int port = listeningPort(program, said);
    ASSERT_GT(port, 0) << said;
    // Three times real time: 1024 samples every 21 ms.
    ASSERT_TRUE(test::sendUdpAudio(port, bytes, rate, 3));
    // The first frame's line, then the stop: the second frame's line ends only there.
    const auto [out, status] = outputThenStop(program, said);
    EXPECT_EQ(status, 0) << said;
    EXPECT_NE(out.find("\nA,1,1,45,"), std::string::npos) << out;
    EXPECT_NE(out.find("\nB,1,2,10,"), std::string::npos) << out;
}

// A second program sending to the port (here random datagrams of the largest size, from another socket) is left
// out and named once: the audio is the first sender's, and both frames are read as sent.
TEST(UdpAudio, SecondSenderIsLeftOutAndNamedOnce)
{
    constexpr int rate = 16000;
    const std::string bytes = rawBytes(clearBeacon(rate), false, 1);
    const Program program = startProgram({"--udp", "127.0.0.1:0", "--rate", "16000"});
    ASSERT_GE(program.pid, 0);
    close(program.input);
    std::string said;
    const int port = listeningPort(program, said);
    ASSERT_GT(port, 0) << said;
    std::atomic<bool> sent = false, beaconDone = false;
    std::thread beacon([&] {
        sent = test::sendUdpAudio(port, bytes, rate, 3);
        beaconDone = true;
    });
    std::thread noise([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the beacon's sender is the first
        const int other = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::mt19937 random(7);
        std::string datagram(65507, '\0');
        while (!beaconDone) {
            for (char& c : datagram) c = static_cast<char>(random());
            sendto(other, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        close(other);
    });
    beacon.join();
    noise.join();
    ASSERT_TRUE(sent);
    const auto [out, status] = outputThenStop(program, said);
    EXPECT_EQ(status, 0) << said;
    EXPECT_NE(out.find("\nA,1,1,45,"), std::string::npos) << out << said;
    EXPECT_NE(out.find("\nB,1,2,10,"), std::string::npos) << out << said;
    const std::size_t named = said.find(" are left out; the audio is taken from 127.0.0.1:");
    EXPECT_NE(named, std::string::npos) << said;
    EXPECT_EQ(said.find(" are left out;", named + 1), std::string::npos) << "named more than once: " << said;
}

struct AddressCase {
    const char* name;
    const char* address;
    const char* message;
};

class UdpAddressTest : public testing::TestWithParam<AddressCase> {};

TEST_P(UdpAddressTest, AddressThatCannotBeListenedOnSaysWhy)
{
    const AddressCase& c = GetParam();
    const DecodeResult r = runDecodeCommand({"--udp", c.address});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, UdpAddressTest,
    testing::Values(AddressCase{"PortNotANumber", "7355x", "cannot listen on '7355x': the port must be a number"},
                    AddressCase{"PortTooHigh", "127.0.0.1:65536", "the port must be a number from 0 to 65535"},
                    AddressCase{"HostUnknown", "no.such.host.invalid:7355", "cannot listen on"},
                    AddressCase{"HostNotHere", "192.0.2.1:7355", "Cannot assign requested address"}),
    qualt1::test::CaseName());

}  // namespace
}  // namespace qualt1::morse
