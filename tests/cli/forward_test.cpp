// Frames forwarded to a telemetry server, as the program does it for a station: a real HTTP server of the test's
// own (a socket in a thread) receives the forms; it answers as told, is down, or never answers.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive.h"
#include "form_server.h"
#include "outbox.h"
#include "signal_generator.h"

namespace qualt1 {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test::FormServer;

class ForwardTest : public testing::Test {
protected:
    void SetUp() override
    {
        folder_ = fs::temp_directory_path() / ("qualt1-forward-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        recording_ = (folder_ / "pass_2024-05-04T23-17-10.wav").string();
        const auto bytes = morse::wavBytes(morse::clearBeacon(8000), 8000);
        std::ofstream(recording_, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Runs the program with --forward to the URL, on the recording (or on no input at all), its outboxes in the
    // test's folder; gives its exit status, and its output and errors in files.
    int forward(const std::string& url, bool withRecording = true, const std::string& options = "")
    {
        // The time-out only ends a run that would never end (a server that could hold it for ever).
        const std::string command = "XDG_STATE_HOME='" + (folder_ / "state").string() + "' timeout -s KILL 300 '" +
                                    QUALT1_DECODE_PROGRAM + "' " + options + (withRecording ? " --audio " : " ") +
                                    "--forward '" + url + "' --station DL1ABC --norad-id 99999 --location 50.1,10.5 " +
                                    (withRecording ? "'" + recording_ + "'" : "/dev/null") + " > '" +
                                    (folder_ / "out").string() + "' 2> '" + (folder_ / "err").string() + "'";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Every name under the state folder (outboxes, lists of recordings done), and what each file holds.
    std::string stateNames() const
    {
        std::string names;
        std::error_code error;
        for (const auto& entry : fs::recursive_directory_iterator(folder_ / "state", error)) {
            names += entry.path().string() + "\n";
            if (entry.is_regular_file()) {
                std::ifstream in(entry.path());
                names += std::string(std::istreambuf_iterator<char>(in), {});
            }
        }
        return names;
    }
    std::string said() const
    {
        std::ifstream in(folder_ / "err");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path folder_;
    std::string recording_;
};

// Each frame, field by field as the convention names them, once; the output as without forwarding.
TEST_F(ForwardTest, EveryFrameOnceWithItsFields)
{
    FormServer server(201);
    EXPECT_EQ(forward(server.url()), 0) << said();
    const std::vector<std::string> forms = server.forms();
    ASSERT_EQ(forms.size(), 2u) << said();
    EXPECT_NE(forms[0].find("noradID=99999&source=DL1ABC&timestamp=2024-05-04T23%3A17%3A10."), std::string::npos)
        << forms[0];
    EXPECT_NE(forms[0].find("&frame=4134355441555434543654414242425454554134413641545555555858&locator=longLat"
                            "&longitude=10.50E&latitude=50.10N"),
              std::string::npos)
        << forms[0];
    EXPECT_NE(forms[1].find("&frame=4231"), std::string::npos) << forms[1];  // the Ch B frame
}

// A server that is down: the frames wait on the disk, are named, and the exit status says so; once it is up, the
// next run sends each of them once.
TEST_F(ForwardTest, ServerDownThenUpGetsEveryFrameOnce)
{
    int port = 0;
    {
        FormServer probe(201);
        port = probe.port();
    }  // closed: nothing listens there now
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/telemetry/";
    EXPECT_EQ(forward(url), 1);
    EXPECT_NE(said().find("2 frames could not be sent to"), std::string::npos) << said();
    FormServer server(201, port);
    EXPECT_EQ(forward(url, false), 0) << said();
    EXPECT_EQ(server.forms().size(), 2u) << said();
}

// A server that refuses a frame (400) gets it once; the refusal is named and not tried again.
TEST_F(ForwardTest, RefusedFrameSentOnce)
{
    FormServer server(400);
    EXPECT_EQ(forward(server.url()), 1);
    EXPECT_EQ(server.forms().size(), 2u);
    EXPECT_NE(said().find("refused the frame 2024-05-04T23:17:10."), std::string::npos) << said();
    EXPECT_EQ(forward(server.url(), false), 0) << said();
    EXPECT_EQ(server.forms().size(), 2u);  // nothing was left to send again
}

// A server that takes the request and never answers holds up no output: the frames are written at once, and the
// program ends within the time it gives the frames at the end.
TEST_F(ForwardTest, HungServerDoesNotHoldUpTheOutput)
{
    FormServer server(201);
    server.silent = true;
    const auto start = Clock::now();
    EXPECT_EQ(forward(server.url()), 1);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    std::ifstream out(folder_ / "out");
    const std::string written(std::istreambuf_iterator<char>(out), {});
    EXPECT_NE(written.find("\nB,1,2,10,"), std::string::npos) << written;  // both frames written all the same
    EXPECT_LT(took, 40) << "the end waited for the server";
    EXPECT_NE(said().find("could not be sent to"), std::string::npos) << said();
}

// HTTPS is checked: a server whose certificate no trusted authority signed gets nothing, and why is said; the
// frames wait for the next run. Trusting its authority with --forward-ca, that run sends them, each once.
TEST_F(ForwardTest, HttpsOnlyToATrustedServer)
{
    FormServer server(201, 0, true);
    EXPECT_EQ(forward(server.url()), 1);
    EXPECT_TRUE(server.forms().empty());
    EXPECT_GE(server.refusedHandshakes(), 1);
    EXPECT_NE(said().find("could not be reached"), std::string::npos) << said();
    EXPECT_NE(said().find("SSL"), std::string::npos) << said();
    const std::string authority = std::string(QUALT1_TEST_DATA) + "/tls/test-ca.pem";
    EXPECT_EQ(forward(server.url(), false, "--forward-ca '" + authority + "'"), 0) << said();
    const std::vector<std::string> forms = server.forms();
    ASSERT_EQ(forms.size(), 2u) << said();
    EXPECT_NE(forms[0].find("noradID=99999&source=DL1ABC&timestamp=2024-05-04T23%3A17%3A10."), std::string::npos)
        << forms[0];
}

// A file of authorities that holds none is refused at the start, not taken as trusting nothing more.
TEST_F(ForwardTest, AuthoritiesFileWithoutCertificatesIsNamed)
{
    FormServer server(201, 0, true);
    std::ofstream(folder_ / "empty.pem") << "not a certificate\n";
    EXPECT_EQ(forward(server.url(), true, "--forward-ca '" + (folder_ / "empty.pem").string() + "'"), 1);
    EXPECT_NE(said().find("no certificate in"), std::string::npos) << said();
    EXPECT_TRUE(server.forms().empty());
}

// A redirect that keeps the POST (307, 308) is followed, the form sent again to the new address; the frames are
// delivered there, each once.
class KeptRedirectTest : public ForwardTest, public testing::WithParamInterface<int> {};

TEST_P(KeptRedirectTest, FormGoesToTheNewAddress)
{
    FormServer server(201);
    const int code = GetParam();
    server.reply = [code](std::size_t, const std::string& first) {
        if (first.starts_with("POST /moved/")) return FormServer::Reply{"HTTP/1.1 201 Created\r\n", "ok"};
        return FormServer::Reply{"HTTP/1.1 " + std::to_string(code) + " Moved\r\nLocation: /moved/\r\n", ""};
    };
    EXPECT_EQ(forward(server.url()), 0) << said();
    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 4u) << said();
    EXPECT_EQ(requests[1], "POST /moved/ HTTP/1.1");
    ASSERT_EQ(server.forms().size(), 4u);
    EXPECT_EQ(server.forms()[0], server.forms()[1]);  // the same form, whole
}

INSTANTIATE_TEST_SUITE_P(Codes, KeptRedirectTest, testing::Values(307, 308));

// A 301, 302 or 303 would turn the POST into a GET, whose 200 says nothing of the frame: it is not followed, the
// redirect is named, the frames wait and the exit status says so; fixed, the next run sends each of them once.
class DroppedRedirectTest : public ForwardTest, public testing::WithParamInterface<int> {};

TEST_P(DroppedRedirectTest, FramesWaitAndTheRedirectIsNamed)
{
    FormServer server(201);
    const int code = GetParam();
    server.reply = [code](std::size_t, const std::string& first) {
        if (first.starts_with("GET ")) return FormServer::Reply{"HTTP/1.1 200 OK\r\n", "a page"};
        return FormServer::Reply{"HTTP/1.1 " + std::to_string(code) + " Moved\r\nLocation: /elsewhere/\r\n", ""};
    };
    EXPECT_EQ(forward(server.url()), 1) << said();
    for (const std::string& request : server.requests()) EXPECT_TRUE(request.starts_with("POST ")) << request;
    EXPECT_NE(said().find("HTTP " + std::to_string(code) + " to '" +
                          "http://127.0.0.1:" + std::to_string(server.port()) + "/elsewhere/'"),
              std::string::npos)
        << said();
    EXPECT_NE(said().find("2 frames could not be sent"), std::string::npos) << said();
    const std::size_t posted = server.forms().size();
    server.reply = nullptr;
    EXPECT_EQ(forward(server.url(), false), 0) << said();
    EXPECT_EQ(server.forms().size(), posted + 2);
}

INSTANTIATE_TEST_SUITE_P(Codes, DroppedRedirectTest, testing::Values(301, 302, 303));

// A server that sends its answer a byte a second holds the program no longer than a request's time-out: the
// frames wait, and why is said in the program's words.
TEST_F(ForwardTest, AnswerTricklingInIsCutAtItsDeadline)
{
    FormServer server(201);
    server.reply = [](std::size_t, const std::string&) {
        return FormServer::Reply{"HTTP/1.1 201 Created\r\n", "ok", 0, 1.0};
    };
    const auto start = Clock::now();
    EXPECT_EQ(forward(server.url()), 1) << said();
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_LT(took, 30) << "the answer held the program";
    // Cut by the request's deadline or by the end of the 10 s the frames get, whichever comes first.
    EXPECT_EQ(said().find("Operation canceled"), std::string::npos) << said();
    EXPECT_NE(said().find("2 frames could not be sent"), std::string::npos) << said();
}

// A busy server (429 Too Many Requests, with Retry-After) is asked again when it says, not taken as a refusal:
// each frame is delivered once.
TEST_F(ForwardTest, BusyServerIsAskedAgainWhenItSays)
{
    FormServer server(201);
    server.reply = [](std::size_t index, const std::string&) {
        if (index < 2) return FormServer::Reply{"HTTP/1.1 429 Too Many Requests\r\nRetry-After: 2\r\n", "slow down"};
        return FormServer::Reply{"HTTP/1.1 201 Created\r\n", "ok"};
    };
    const auto start = Clock::now();
    EXPECT_EQ(forward(server.url()), 0) << said();
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(server.requests().size(), 4u) << said();
    EXPECT_EQ(said().find("refused"), std::string::npos) << said();
    EXPECT_NE(said().find("is busy (HTTP 429)"), std::string::npos) << said();
    EXPECT_NE(said().find("forwarding back: 2 frames sent late"), std::string::npos) << said();
    EXPECT_GE(took, 3.5) << "it did not wait as the server asked";
}

// An answer of hundreds of megabytes is read no further than its beginning: the program's memory stays small.
TEST_F(ForwardTest, HugeAnswerIsNotHeldInMemory)
{
    FormServer server(201);
    server.reply = [](std::size_t, const std::string&) {
        return FormServer::Reply{"HTTP/1.1 400 Bad Request\r\n", "too much: ", std::size_t{400} << 20};
    };
    EXPECT_EQ(forward(server.url()), 1) << said();
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    EXPECT_LT(usage.ru_maxrss, 250L * 1024) << "kilobytes at most, of a program given a 400 MB answer";
    EXPECT_NE(said().find("refused the frame"), std::string::npos) << said();
    EXPECT_NE(said().find("HTTP 400: Bad Request"), std::string::npos) << said();
}

// A refusal's text is the server's: a control character in it (a terminal's escape, BEL, CR) is shown escaped and
// never reaches the terminal.
TEST_F(ForwardTest, ControlCharactersOfAnAnswerAreShownEscaped)
{
    FormServer server(201);
    server.reply = [](std::size_t, const std::string&) {
        return FormServer::Reply{"HTTP/1.1 403 Forbidden\r\n",
                                 "\x1b]0;owned\x07\rno\x9b"
                                 "2J"};
    };
    EXPECT_EQ(forward(server.url()), 1) << said();
    const std::string text = said();
    for (const char c : text)
        EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << "control " << int(c) << " in " << text;
    EXPECT_NE(text.find("HTTP 403: \\x1B]0;owned\\x07\\x0Dno\\x9B2J"), std::string::npos) << text;
}

// A URL with a password or a token: neither is in any message, the dry run, or the name of any folder or file the
// program keeps; the server still gets the frames, and frames an earlier version kept under the URL's whole name
// are sent too.
TEST_F(ForwardTest, SecretsOfTheUrlAreShownNowhere)
{
    int port = 0;
    {
        FormServer probe(201);
        port = probe.port();
    }
    const std::string url = "http://alice:hunter2@127.0.0.1:" + std::to_string(port) + "/api/?token=s3cret&x=1";
    // Two recordings: a batch, which keeps a list of the recordings done.
    const fs::path later = folder_ / "pass_2024-05-05T01-00-00.wav";
    fs::copy_file(recording_, later);
    const std::string batch = "'" + later.string() + "'";
    EXPECT_EQ(forward(url, true, batch), 1);
    std::string shown = said();
    EXPECT_EQ(forward(url, true, "--forward-dry-run " + batch), 0);
    shown += said();
    EXPECT_EQ(shown.find("hunter2"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("s3cret"), std::string::npos) << shown;
    EXPECT_NE(shown.find("would POST to 'http://alice@127.0.0.1:" + std::to_string(port) + "/api/?token=***&x=***'"),
              std::string::npos)
        << shown;
    const std::string names = stateNames();
    EXPECT_NE(names.find("/decoded/"), std::string::npos) << names;
    EXPECT_EQ(names.find("hunter2"), std::string::npos) << names;
    EXPECT_EQ(names.find("s3cret"), std::string::npos) << names;

    // A frame an earlier version left in a folder named after the whole URL.
    ::setenv("XDG_STATE_HOME", (folder_ / "state").c_str(), 1);
    const fs::path earlier = Outbox::folderFor("forward " + url);
    {
        ArchivedFrame frame;
        frame.received = "A45TAUT4T6TABBBTTUA4A6ATUUU";
        frame.utc = 1714900000;
        Outbox(earlier).add(frame);
    }
    FormServer server(201, port);
    EXPECT_EQ(forward(url, false), 0) << said();
    EXPECT_EQ(server.forms().size(), 5u) << said();
    EXPECT_EQ(said().find("s3cret"), std::string::npos) << said();
    EXPECT_FALSE(fs::exists(earlier));
}

// The scheme is read in any case: HTTP:// is a URL like http://.
TEST_F(ForwardTest, SchemeInCapitalsIsTaken)
{
    FormServer server(201);
    std::string url = server.url();
    url.replace(0, 4, "HTTP");
    EXPECT_EQ(forward(url), 0) << said();
    EXPECT_EQ(server.forms().size(), 2u);
}

// The outbox's folder removed while frames wait in it (a clean-up of the state folder): noticed and said, the
// frames written there again, and a later run sends them.
TEST_F(ForwardTest, OutboxRemovedWhileFramesWaitIsWrittenAgain)
{
    auto hung = std::make_unique<FormServer>(201);
    hung->silent = true;
    const std::string url = hung->url();
    int status = -1;
    std::thread run([&] { status = forward(url); });
    const fs::path outboxes = folder_ / "state" / "qualt1-decoder" / "outbox";
    // Once both frames are in the outbox's file, the whole folder goes.
    bool removed = false;
    for (int i = 0; i < 300 && !removed; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::error_code error;
        for (const auto& entry : fs::recursive_directory_iterator(outboxes, error)) {
            if (entry.path().extension() != ".frames") continue;
            std::ifstream in(entry.path());
            const std::string text(std::istreambuf_iterator<char>(in), {});
            if (std::count(text.begin(), text.end(), '\n') == 2) {
                fs::remove_all(outboxes);
                removed = true;
                break;
            }
        }
    }
    run.join();
    ASSERT_TRUE(removed) << said();
    EXPECT_EQ(status, 1);
    EXPECT_NE(said().find("was removed while the program ran; 2 frames waiting in it are written there again"),
              std::string::npos)
        << said();
    // The same URL, answering now.
    const int port = hung->port();
    hung.reset();
    FormServer server(201, port);
    EXPECT_EQ(forward(url, false), 0) << said();
    EXPECT_EQ(server.forms().size(), 2u) << said();
}

}  // namespace
}  // namespace qualt1
