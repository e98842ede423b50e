// Fuzz target for how the forward sink takes a telemetry server's answer: the input is the whole answer (status
// line, headers, body) that a server of the target's own, on a socket on 127.0.0.1, sends to the sink's POST.
// Besides "never crashes" and "never hangs" (each post has a second), it checks: what the sink would write about
// the answer holds no control character (a terminal's escape, BEL, CR), and a frame counts as taken only for a
// status line of 2xx.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QNetworkAccessManager>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "forward_post.h"

namespace {

void check(bool condition)
{
    if (!condition) std::abort();
}

// A server that reads each request whole and sends the answer it was given, then closes the connection.
class AnswerServer {
public:
    AnswerServer()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0)
            std::abort();
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        std::thread([this] { serve(); }).detach();
    }
    int port() const { return port_; }
    void answer(std::string text)
    {
        const std::lock_guard lock(mutex_);
        answer_ = std::move(text);
    }

private:
    void serve()
    {
        for (;;) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::string request;
            char buffer[4096];
            std::size_t body = std::string::npos, length = 0;
            while (body == std::string::npos || request.size() < body + length) {
                const ssize_t got = ::read(client, buffer, sizeof buffer);
                if (got <= 0) break;
                request.append(buffer, static_cast<std::size_t>(got));
                if (body == std::string::npos && (body = request.find("\r\n\r\n")) != std::string::npos) {
                    body += 4;
                    const std::size_t at = request.find("Content-Length: ");
                    if (at != std::string::npos) length = std::strtoul(request.c_str() + at + 16, nullptr, 10);
                }
            }
            std::string text;
            {
                const std::lock_guard lock(mutex_);
                text = answer_;
            }
            [[maybe_unused]] const ssize_t sent = ::send(client, text.data(), text.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }

    int listener_ = -1, port_ = 0;
    std::mutex mutex_;
    std::string answer_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static int argc = 1;
    static char name[] = "forward_answer_fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    static AnswerServer server;
    static const std::atomic<bool> never{false};
    const std::string text(reinterpret_cast<const char*>(data), size);
    server.answer(text);
    QNetworkAccessManager network;
    const qualt1::forwarding::Answer answer =
        qualt1::forwarding::post(network, "http://127.0.0.1:" + std::to_string(server.port()) + "/api/telemetry/",
                                 "noradID=99999&frame=41", 1, {}, never);
    for (const char c : answer.why) check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    if (answer.kind == qualt1::forwarding::Answer::Kind::taken)
        check(text.size() >= 12 && text.compare(0, 5, "HTTP/") == 0 && text.find(" 2") != std::string::npos);
    return 0;
}
