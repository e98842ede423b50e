/*
 * Runs an HTTP or HTTPS server on a background thread inside the test process, so a test can check
 * what a client sent and how it copes with slow, oversized or absent answers. The constructor
 * listens and starts the thread, which takes each connection through handshake, reading, recording
 * and answering before accepting the next. Tests get copies of the recorded requests, taken under
 * a mutex. The thread reads the reply hook without that mutex, so a test sets it before sending
 * the first request.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// The test certificates' folder (tests/data/tls) is QUALT1_TEST_DATA "/tls".
#ifndef QUALT1_TEST_DATA
#error "form_server.h needs QUALT1_TEST_DATA, the tests' data folder"
#endif

namespace qualt1::test {

// A one-request-at-a-time HTTP server on 127.0.0.1: keeps each POST's body and answers with `status`, or, while
// `silent`, reads the request and never answers, or answers as `reply` says (a server that misbehaves).
class FormServer {
public:
    // An answer of the server's own making: its head (the status line and the headers, each ending in CRLF; the
    // blank line is added), its body, `filler` bytes of 'x' more, and the seconds between bytes (0: all at once).
    struct Reply {
        std::string head;
        std::string body;
        std::size_t filler = 0;
        double secondsPerByte = 0;
    };
    // Given the request's number (from 0) and its first line ("POST /api/telemetry/ HTTP/1.1").
    std::function<Reply(std::size_t, const std::string&)> reply;

    // With tls, the server speaks HTTPS with the test certificate that tests/data/tls/test-ca.pem signed.
    explicit FormServer(int status, int port = 0, bool tls = false) : status_(status)
    {
        if (tls) {
            tls_ = SSL_CTX_new(TLS_server_method());
            const std::string folder = std::string(QUALT1_TEST_DATA) + "/tls/";
            if (SSL_CTX_use_certificate_chain_file(tls_, (folder + "server.pem").c_str()) != 1 ||
                SSL_CTX_use_PrivateKey_file(tls_, (folder + "server.key").c_str(), SSL_FILETYPE_PEM) != 1)
                throw std::runtime_error("cannot load the test certificate");
        }
        socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        ::setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(socket_, 8) != 0)
            throw std::runtime_error("cannot listen");
        // With port 0 the kernel picks a free port at bind, so the number that url() needs has to
        // be read back from the socket.
        socklen_t length = sizeof address;
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // The thread starts last because serve() uses tls_ and socket_ at once. Clients may
        // connect before it reaches accept, since the listening socket already queues them.
        thread_ = std::thread([this] { serve(); });
    }
    ~FormServer()
    {
        // Set before the socket is shut down, so that a paced or long answer stops early. The
        // shutdown then wakes a blocked accept, whose failure ends serve().
        done_ = true;
        ::shutdown(socket_, SHUT_RDWR);
        ::close(socket_);
        // The serving thread uses hung_ and tls_ without a lock, so both are released only after
        // it has ended.
        thread_.join();
        for (const int client : hung_) ::close(client);
        if (tls_) SSL_CTX_free(tls_);
    }
    int port() const { return port_; }
    std::string url() const
    {
        return (tls_ ? "https" : "http") + std::string("://127.0.0.1:") + std::to_string(port_) + "/api/telemetry/";
    }
    // How many clients gave up on the TLS handshake (they did not trust the certificate).
    int refusedHandshakes() const { return refusedHandshakes_; }
    std::vector<std::string> forms()
    {
        const std::lock_guard lock(mutex_);
        return forms_;
    }
    // The first line of every request, in order.
    std::vector<std::string> requests()
    {
        const std::lock_guard lock(mutex_);
        return requests_;
    }
    // Looked at once a request has been read, so switching it on also affects a request still
    // arriving.
    std::atomic<bool> silent{false};

private:
    void serve()
    {
        while (!done_) {
            const int client = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            SSL* tls = nullptr;
            if (tls_) {
                tls = SSL_new(tls_);
                SSL_set_fd(tls, client);
                if (SSL_accept(tls) != 1) {
                    ++refusedHandshakes_;
                    SSL_free(tls);
                    ::close(client);
                    continue;
                }
            }
            const auto receive = [&](char* into, std::size_t size) -> ssize_t {
                return tls ? SSL_read(tls, into, static_cast<int>(size)) : ::read(client, into, size);
            };
            std::string request;
            char buffer[4096];
            // body stays npos until the blank line is seen, and length stays 0 without a
            // Content-Length header, so such a request is complete at the end of its head.
            std::size_t body = std::string::npos, length = 0;
            while (body == std::string::npos || request.size() < body + length) {
                const ssize_t got = receive(buffer, sizeof buffer);
                if (got <= 0) break;
                request.append(buffer, static_cast<std::size_t>(got));
                // The search covers everything received so far, so a blank line split between two
                // reads is still found. For "POST / HTTP/1.1" with "Content-Length: 5" it is found
                // at 34, body becomes 38, and reading goes on until 43 bytes are there.
                if (body == std::string::npos && (body = request.find("\r\n\r\n")) != std::string::npos) {
                    body += 4;
                    const std::size_t at = request.find("Content-Length: ");
                    if (at != std::string::npos) length = std::stoul(request.substr(at + 16));
                }
            }
            if (silent) {
                {
                    const std::lock_guard lock(mutex_);
                    requests_.push_back(request.substr(0, request.find("\r\n")));
                }
                hung_.push_back(client);  // read, never answered
                if (tls) SSL_free(tls);   // the connection stays open
                continue;
            }
            const std::string first = request.substr(0, request.find("\r\n"));
            std::size_t index = 0;
            {
                const std::lock_guard lock(mutex_);
                // The number is taken under the same lock as the append, so it is the request's
                // index in requests(). Requests left unanswered while silent count too; failed
                // handshakes do not.
                index = requests_.size();
                requests_.push_back(first);
                if (body != std::string::npos && first.starts_with("POST ")) forms_.push_back(request.substr(body));
            }
            Reply answer{"HTTP/1.1 " + std::to_string(status_) + " As told\r\n", "ok"};
            // Called on the serving thread with the mutex released, so the hook may itself call
            // forms() or requests().
            if (reply) answer = reply(index, first);
            // The announced length includes the filler, which is sent separately below: body "ok"
            // with a filler of 10 announces 12.
            const std::string whole = answer.head +
                                      "Content-Length: " + std::to_string(answer.body.size() + answer.filler) +
                                      "\r\nConnection: close\r\n\r\n" + answer.body;
            const auto send = [&](const char* data, std::size_t size) {
                if (tls) return SSL_write(tls, data, static_cast<int>(size)) > 0;
                // MSG_NOSIGNAL turns a write to a client that has hung up into an error; otherwise
                // SIGPIPE could end the whole test process.
                return ::send(client, data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
            };
            bool open = true;
            if (answer.secondsPerByte > 0) {
                // done_ is checked before each byte, so the destructor waits for about one pause,
                // not for the rest of the answer.
                for (std::size_t i = 0; open && i < whole.size() && !done_; ++i) {
                    open = send(whole.data() + i, 1);
                    std::this_thread::sleep_for(std::chrono::duration<double>(answer.secondsPerByte));
                }
            } else {
                open = send(whole.data(), whole.size());
            }
            const std::string filler(1 << 16, 'x');
            // The filler goes out unpaced in pieces of at most 65536 bytes, so a huge answer needs
            // no huge buffer: 100000 bytes go as 65536 and 34464.
            for (std::size_t left = answer.filler; open && left > 0 && !done_;) {
                const std::size_t piece = std::min(left, filler.size());
                open = send(filler.data(), piece);
                left -= piece;
            }
            if (tls) {
                SSL_shutdown(tls);
                SSL_free(tls);
            }
            ::close(client);
        }
    }

    int status_, socket_ = -1, port_ = 0;
    SSL_CTX* tls_ = nullptr;
    std::atomic<int> refusedHandshakes_{0};
    std::atomic<bool> done_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> forms_, requests_;
    std::vector<int> hung_;
};

}  // namespace qualt1::test
