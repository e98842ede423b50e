#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "archive.h"
#include "outbox.h"

class QThread;

namespace qualt1 {

// A time-out for an archive's statements that a server which stops answering cannot escape (a frozen server
// enforces no statement_timeout of its own): while armed, once `seconds` have passed, the socket of the connection
// it was told of is shut down, and the statement waiting on it fails at once. Give connected() to the Archive.
class ArchiveWatchdog {
public:
    explicit ArchiveWatchdog(double seconds);
    ~ArchiveWatchdog();
    ArchiveWatchdog(const ArchiveWatchdog&) = delete;
    ArchiveWatchdog& operator=(const ArchiveWatchdog&) = delete;

    // For Archive's constructor: keeps the connection's socket.
    std::function<void(int)> connected();
    // An archive at `location` is being opened: like arm(), and since its connection's socket is not known until
    // the driver has logged in and asked the server its settings (where a server that stalls would hold it for
    // ever), a time-out before then shuts down every socket to that server the process opened since this call.
    void connecting(const std::string& location);
    // The statements from now on must be over within the time-out; disarm() when they are.
    void arm();
    void disarm();
    // The connection is gone (its Archive destroyed): nothing to shut down any more.
    void forget();
    // Shuts the connection down now, if one is open: a statement under way fails at once.
    void cut();

private:
    void cutNewConnections();

    double seconds_;
    std::mutex connectingMutex_;
    int serverPort_ = -1;             // the server being connected to: its TCP port, or its Unix socket's number
    std::set<std::uint64_t> before_;  // the process's sockets (inode numbers) when connecting began
    std::atomic<int> socket_{-1};
    std::uint64_t claimed_ = 0;  // the connection's socket's inode, among the claimed ones (see connected())
    std::atomic<std::int64_t> deadline_{0};  // steady-clock nanoseconds; 0 while disarmed
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// Frames going into an archive without ever holding up the decoding or its output, and without losing one: add()
// puts a frame in the outbox (on the local disk) and returns; a thread of the sink's own stores the outbox's frames
// in the archive and takes them out once stored. A store that fails (the server down, gone away, or not answering)
// is tried again, 1 s later, then 2, 4 ... up to a minute apart, until it succeeds. Every connection and statement
// has a time-out: a server that stops answering (frozen, or a network that drops without a reset) is a failure like
// any other, the connection cut after statementSeconds. An outage is reported once when it starts and once when it
// ends ("archive back: 37 frames stored late"). finish() gives the frames waiting a bounded time to be stored;
// those still waiting after it are named and left in the outbox, where the next program that opens an outbox for
// the same archive stores them.
class ArchiveSink {
public:
    struct Settings {
        double firstRetrySeconds = 1, lastRetrySeconds = 60;
        double statementSeconds = 10;  // a connection or statement that takes longer is cut
    };
    using Report = std::function<void(const std::string&)>;
    // How a try to store the frames waiting went: how many went in and how many of them were new to the
    // archive, how many still wait, and why the try failed (empty when it did not).
    struct Outcome {
        std::size_t stored = 0, added = 0, waiting = 0;
        std::string error;
    };
    using Watcher = std::function<void(const Outcome&)>;

    // Opens the outbox of the archive at `location` (a file or a postgresql:// URL) and starts storing what it
    // holds, frames left by earlier runs first. Throws OutboxError, or ArchiveError for a location that cannot
    // name an archive. `report` is called from the sink's thread.
    // `watch`, when given, is called from the sink's thread after every try.
    ArchiveSink(std::string location, Report report, Settings settings, Watcher watch = {});
    ArchiveSink(std::string location, Report report) : ArchiveSink(std::move(location), std::move(report), Settings{})
    {
    }
    ~ArchiveSink();
    ArchiveSink(const ArchiveSink&) = delete;
    ArchiveSink& operator=(const ArchiveSink&) = delete;

    // Keeps the frame in the outbox and returns; the sink's thread stores it. Throws OutboxError.
    void add(const ArchivedFrame& frame);
    void add(const std::vector<ArchivedFrame>& frames);
    // Waits up to `seconds` until the frames added so far are stored, or a try that began after this call failed
    // (a server that is down is not waited for). Returns whether the outbox is empty.
    bool flush(double seconds);
    // Tries to store the frames waiting for up to `seconds` (at once, whatever the retry's wait), then stops the
    // sink, cutting a statement still under way. Returns how many are still waiting, each named through `report`.
    std::size_t finish(double seconds);
    // How many frames wait in the outbox.
    std::size_t waiting() const { return outbox_.size(); }
    const std::string& name() const { return name_; }

private:
    void run();
    bool storeWaiting();

    std::string location_, name_;
    Report report_;
    Settings settings_;
    Watcher watch_;
    Outbox outbox_;
    std::unique_ptr<Archive> archive_;  // used on the sink's thread only

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false, hurry_ = false;
    std::uint64_t triesBegun_ = 0, failuresEnded_ = 0;  // failuresEnded_: the tries begun by the last failure
    std::chrono::steady_clock::time_point next_;        // no store before this: a retry's wait
    ArchiveWatchdog watchdog_;
    // The file an archive file's connection has open (device and inode): a file put in its place (mv) is noticed,
    // and the frames go to the file at the path.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> file_;
    bool down_ = false, named_ = false;
    std::size_t late_ = 0;
    // The storing thread is Qt's own: a thread Qt did not start keeps per-thread data of Qt's SQL after it ends.
    std::unique_ptr<QThread> worker_;
};

}  // namespace qualt1
