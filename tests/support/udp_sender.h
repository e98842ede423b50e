#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace qualt1::test {

// Mono samples as signed 16-bit little-endian bytes, as gqrx and SDR++ send them.
inline std::string s16Bytes(const std::vector<float>& samples)
{
    std::string bytes;
    bytes.reserve(2 * samples.size());
    for (const float sample : samples) {
        const auto v = static_cast<std::int16_t>(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767));
        bytes += static_cast<char>(v & 0xFF);
        bytes += static_cast<char>((v >> 8) & 0xFF);
    }
    return bytes;
}

// Sends 16-bit mono audio at rate to 127.0.0.1:port in datagrams of 1024 samples, as gqrx does, at pace times the
// pace of real time, always from the same socket. Returns false where a datagram could not be sent.
inline bool sendUdpAudio(int port, const std::string& bytes, int rate, double pace)
{
    // One socket for every call, as one receiver program sends from one port: the decoder takes one sender at a
    // time, and a new one only once the last has been silent a while.
    static const int sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sender < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    constexpr std::size_t datagram = 2 * 1024;
    const auto every = std::chrono::duration<double>(1024.0 / rate / pace);
    const auto start = std::chrono::steady_clock::now();
    bool sent = true;
    for (std::size_t at = 0; at < bytes.size() && sent; at += datagram) {
        const std::size_t size = std::min(datagram, bytes.size() - at);
        sent = sendto(sender, bytes.data() + at, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
               static_cast<ssize_t>(size);
        std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                  every * static_cast<double>(at / datagram + 1)));
    }
    return sent;
}

}  // namespace qualt1::test
