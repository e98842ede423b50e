#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "archive.h"
#include "outbox.h"
#include "sids_form.h"

class QThread;

namespace qualt1 {

// Frames on their way to a telemetry server of the Simple Downlink Share Convention, without ever holding up the
// decoding and without losing one: add() keeps the frame in an outbox on the local disk (one for each server's
// URL) and returns; a thread of the sink's own posts each frame as a SiDS form and takes it out once the server
// has said yes (2xx) to the POST itself. A redirect is followed only where it keeps the POST (307, 308; never from
// https to http, at most 5); a 301, 302 or 303 would turn it into a GET, so it is named and the frames wait. A frame
// the server refuses (4xx) is named once and dropped: sending it again would be refused again. A busy server (429,
// or 503 with Retry-After) is asked again when it says. Any other failure (no server, 5xx, no whole answer within
// requestSeconds, however slowly it trickles in) is tried again 1 s later, then 2, 4 ... up to a minute apart; an
// outage is said once when it starts and once when it ends. Of an answer only its first few kilobytes are read.
// finish() gives the frames waiting a bounded time; those left are named and stay in the outbox for the next run.
// HTTPS is checked against the system's certificate authorities (and those of Settings::caCertificates), with no
// way to turn that off: a server whose certificate fails is named with the reason, and its frames wait. Messages
// and the outbox's folder name the URL as shownUrl() shows it, without a password or a query's values.
// A forwarding that cannot start, and why.
class ForwardError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ForwardSink {
public:
    struct Settings {
        double firstRetrySeconds = 1, lastRetrySeconds = 60;
        double requestSeconds = 10;
        // A PEM file of certificate authorities trusted besides the system's (a club server's own authority);
        // empty for none.
        std::string caCertificates;
    };
    using Report = std::function<void(const std::string&)>;

    // Throws OutboxError when the outbox cannot be used, ForwardError when the authorities' file holds none.
    ForwardSink(std::string url, SidsStation station, Report report, Settings settings);
    ForwardSink(std::string url, SidsStation station, Report report)
        : ForwardSink(std::move(url), std::move(station), std::move(report), Settings{})
    {
    }
    ~ForwardSink();
    ForwardSink(const ForwardSink&) = delete;
    ForwardSink& operator=(const ForwardSink&) = delete;

    // Keeps the frame in the outbox and returns. Throws OutboxError.
    void add(const ArchivedFrame& frame);
    // Tries to send the frames waiting for up to `seconds`, then stops; returns how many are left, each named.
    std::size_t finish(double seconds);
    // How many frames the server refused.
    std::size_t refused() const { return refused_; }

private:
    void run();

    std::string url_, shown_;
    SidsStation station_;
    Report report_;
    Settings settings_;
    Outbox outbox_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false, hurry_ = false, named_ = false;
    std::atomic<bool> abandon_{false};  // finish()'s time is up: a post under way is cut at once
    std::chrono::steady_clock::time_point next_;
    std::chrono::steady_clock::time_point notBefore_;  // when a busy server asked to be tried again
    std::size_t refused_ = 0;
    std::unique_ptr<QThread> worker_;
    std::string authorities_;  // the extra authorities' certificates, PEM
};

}  // namespace qualt1
