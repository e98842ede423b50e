// Frames forwarded to a telemetry server, as the program does it for a station: a real HTTP server of the test's
// own (a socket in a thread) receives the forms; it answers as told, is down, or never answers.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "form_server.h"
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
        const std::string command = "XDG_STATE_HOME='" + (folder_ / "state").string() + "' '" + QUALT1_DECODE_PROGRAM +
                                    "' " + options + (withRecording ? " --audio " : " ") + "--forward '" + url +
                                    "' --station DL1ABC --norad-id 99999 --location 50.1,10.5 " +
                                    (withRecording ? "'" + recording_ + "'" : "/dev/null") + " > '" +
                                    (folder_ / "out").string() + "' 2> '" + (folder_ / "err").string() + "'";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
    EXPECT_NE(forms[0].find("&frame=413435544155543454365441424242545455413441364154555555&locator=longLat"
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

}  // namespace
}  // namespace qualt1
