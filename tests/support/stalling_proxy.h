#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qualt1::test {

// A TCP proxy on 127.0.0.1 in front of a PostgreSQL server that lets each connection log in, then stalls it: the
// server's messages pass until its first ReadyForQuery (login done), and nothing after it, while the connection
// stays open, as a server that hangs right after login does. Clients must not ask for TLS or GSSAPI encryption
// (sslmode=disable, gssencmode=disable), so that the server's messages can be read.
class StallingProxy {
public:
    StallingProxy(const std::string& host, int port) : host_(host), port_(port)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 8) != 0)
            throw std::runtime_error("cannot listen");
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        listening_ = ntohs(address.sin_port);
        accepter_ = std::thread([this] { accept(); });
    }
    ~StallingProxy()
    {
        done_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        accepter_.join();
        {
            const std::lock_guard lock(mutex_);
            for (const int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
        }
        for (std::thread& pump : pumps_) pump.join();
        for (const int fd : sockets_) ::close(fd);
        ::close(listener_);
    }
    StallingProxy(const StallingProxy&) = delete;
    StallingProxy& operator=(const StallingProxy&) = delete;

    int port() const { return listening_; }
    // How many connections were stalled after their login.
    int stalled() const { return stalled_; }

private:
    void accept()
    {
        for (;;) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0 || done_) {
                if (client >= 0) ::close(client);
                return;
            }
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(port_));
            ::inet_pton(AF_INET, host_.c_str(), &address.sin_addr);
            if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                ::close(server);
                ::close(client);
                continue;
            }
            const std::lock_guard lock(mutex_);
            sockets_.push_back(client);
            sockets_.push_back(server);
            pumps_.emplace_back([client, server] { copy(client, server); });
            pumps_.emplace_back([this, client, server] { serverToClient(server, client); });
        }
    }
    static void copy(int from, int to)
    {
        char buffer[4096];
        for (ssize_t got; (got = ::read(from, buffer, sizeof buffer)) > 0;)
            if (::send(to, buffer, static_cast<std::size_t>(got), MSG_NOSIGNAL) != got) return;
    }
    // The server's messages (a type byte, then a length that counts itself) up to and with the first
    // ReadyForQuery ('Z'); the rest is read and dropped.
    void serverToClient(int server, int client)
    {
        std::string pending;
        bool stalling = false;
        char buffer[4096];
        for (ssize_t got; (got = ::read(server, buffer, sizeof buffer)) > 0;) {
            if (stalling) continue;
            pending.append(buffer, static_cast<std::size_t>(got));
            while (!stalling && pending.size() >= 5) {
                const auto byte = [&](std::size_t i) {
                    return static_cast<std::uint32_t>(static_cast<unsigned char>(pending[i]));
                };
                const std::size_t length = (byte(1) << 24) | (byte(2) << 16) | (byte(3) << 8) | byte(4);
                if (pending.size() < 1 + length) break;
                if (::send(client, pending.data(), 1 + length, MSG_NOSIGNAL) < 0) return;
                stalling = pending[0] == 'Z';
                if (stalling) ++stalled_;
                pending.erase(0, 1 + length);
            }
        }
    }

    std::string host_;
    int port_, listener_ = -1, listening_ = 0;
    std::atomic<bool> done_{false};
    std::atomic<int> stalled_{0};
    std::thread accepter_;
    std::mutex mutex_;
    std::vector<int> sockets_;
    std::vector<std::thread> pumps_;
};

}  // namespace qualt1::test
