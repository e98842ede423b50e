#include "archive_sink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <QThread>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "quoted_name.h"
#include "utc_time.h"

namespace qualt1 {
namespace {

// 1200 waiting frames take three tries, of 500, 500 and 200, with no pause between them, since a
// success leaves next_ in the past.
constexpr std::size_t batchFrames = 500;  // frames stored in one transaction

// The steady clock keeps a deadline right when the system's time is set forward or back.
std::int64_t nowNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A frame as a message names it: when it was heard and its characters.
std::string named(const ArchivedFrame& frame)
{
    std::string name;
    if (frame.utc) {
        appendIsoTime(name, *frame.utc);
    } else {
        name = "(no time)";
    }
    return name + " " + frame.received + (frame.source.empty() ? "" : " from " + frame.source);
}

}  // namespace

ArchiveWatchdog::ArchiveWatchdog(double seconds) : seconds_(seconds)
{
    thread_ = std::thread([this] {
        while (!done_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::int64_t deadline = deadline_.load();
            // Disarmed as it is taken, so that an arm() made meanwhile (a new connection's) is not lost.
            if (deadline != 0 && nowNanoseconds() > deadline && deadline_.compare_exchange_strong(deadline, 0)) {
                // The server does not answer: the connection is cut, and the statement fails at once.
                const int socket = socket_.exchange(-1);
                if (socket >= 0) {
                    ::shutdown(socket, SHUT_RDWR);
                } else {
                    cutNewConnections();
                }
            }
        }
    });
}

namespace {

// The sockets (inode numbers) of the archive connections that are open and known to their watchdogs: a watchdog
// cutting a connection still being made leaves them alone.
std::mutex claimedMutex;
std::set<std::uint64_t> claimedSockets;

std::uint64_t inodeOf(int fd)
{
    struct stat about {};
    return fd >= 0 && ::fstat(fd, &about) == 0 ? about.st_ino : 0;
}

}  // namespace

ArchiveWatchdog::~ArchiveWatchdog()
{
    done_ = true;
    thread_.join();
    forget();
}

std::function<void(int)> ArchiveWatchdog::connected()
{
    return [this](int socket) {
        const std::lock_guard lock(claimedMutex);
        claimedSockets.erase(claimed_);
        claimed_ = inodeOf(socket);
        if (claimed_ != 0) claimedSockets.insert(claimed_);
        socket_ = socket;
    };
}

namespace {

// The inode number of each socket the process has open, by its descriptor.
std::vector<std::pair<int, std::uint64_t>> openSockets()
{
    std::vector<std::pair<int, std::uint64_t>> sockets;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        int fd = -1;
        const std::string name = entry.path().filename().string();
        if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc()) continue;
        struct stat about {};
        if (::fstat(fd, &about) == 0 && S_ISSOCK(about.st_mode)) sockets.emplace_back(fd, about.st_ino);
    }
    return sockets;
}

// Whether a socket is connected to the server at `port`: over TCP, or through its Unix socket ".s.PGSQL.port".
bool connectedTo(int fd, int port)
{
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return false;
    if (peer.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(peer).sin_port) == port;
    if (peer.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(peer).sin6_port) == port;
    if (peer.ss_family == AF_UNIX) {
        const std::string path(reinterpret_cast<const sockaddr_un&>(peer).sun_path);
        return path.ends_with("/.s.PGSQL." + std::to_string(port));
    }
    return false;
}

}  // namespace

void ArchiveWatchdog::connecting(const std::string& location)
{
    {
        const std::lock_guard lock(connectingMutex_);
        serverPort_ = -1;
        before_.clear();
        if (const std::optional<PostgresLocation> server = postgresLocation(location)) {
            serverPort_ = server->port;
            if (serverPort_ < 0) {
                const char* given = std::getenv("PGPORT");
                serverPort_ = given != nullptr ? std::atoi(given) : 5432;
            }
            for (const auto& [fd, inode] : openSockets()) before_.insert(inode);
        }
    }
    socket_ = -1;
    arm();
}

void ArchiveWatchdog::cutNewConnections()
{
    const std::lock_guard lock(connectingMutex_);
    if (serverPort_ <= 0) return;
    // Another connection of the program's to the server that was made meanwhile and is known to its watchdog is
    // left alone.
    const std::lock_guard claims(claimedMutex);
    for (const auto& [fd, inode] : openSockets())
        if (!before_.contains(inode) && !claimedSockets.contains(inode) && connectedTo(fd, serverPort_))
            ::shutdown(fd, SHUT_RDWR);
    serverPort_ = -1;
}

void ArchiveWatchdog::arm()
{
    deadline_ = nowNanoseconds() + static_cast<std::int64_t>(seconds_ * 1e9);
}

void ArchiveWatchdog::disarm()
{
    deadline_ = 0;
}

void ArchiveWatchdog::forget()
{
    const std::lock_guard lock(claimedMutex);
    claimedSockets.erase(claimed_);
    claimed_ = 0;
    socket_ = -1;
}

void ArchiveWatchdog::cut()
{
    const int socket = socket_.exchange(-1);
    if (socket >= 0) {
        ::shutdown(socket, SHUT_RDWR);
    } else if (deadline_ != 0) {
        cutNewConnections();  // still connecting
    }
}

ArchiveSink::ArchiveSink(std::string location, Report report, Settings settings, Watcher watch)
    : location_(std::move(location)),
      name_([&] {
          checkArchiveLocation(location_);  // before a folder of the outbox is named after it
          return shownArchiveName(location_);
      }()),
      report_(std::move(report)),
      settings_(settings),
      watch_(std::move(watch)),
      outbox_(outboxOf(location_)),
      watchdog_(settings.statementSeconds)
{
    outbox_.onRemade(report_);
    if (outbox_.size() > 0)
        report_(counted(outbox_.size(), "frame") + " left by an earlier run wait in " + outbox_.folder().string() +
                " to be stored in the archive '" + name_ + "'");
    worker_.reset(QThread::create([this] { run(); }));
    worker_->start();
}

ArchiveSink::~ArchiveSink()
{
    finish(0);
}

void ArchiveSink::add(const ArchivedFrame& frame)
{
    outbox_.add(frame);
    // The frame is already in the outbox. Taking the lock keeps the wake-up from falling between
    // run()'s look at the outbox and its wait, where it would be lost.
    const std::lock_guard lock(mutex_);
    wake_.notify_all();
}

void ArchiveSink::add(const std::vector<ArchivedFrame>& frames)
{
    if (frames.empty()) return;
    outbox_.add(frames);
    const std::lock_guard lock(mutex_);
    wake_.notify_all();
}

bool ArchiveSink::flush(double seconds)
{
    std::unique_lock lock(mutex_);
    // If try 7 is under way now, its failure sets failuresEnded_ to 7 and the wait goes on; only a
    // failure of try 8 or later ends it.
    const std::uint64_t since = triesBegun_;
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(std::max(0.0, seconds)));
    // A retry's wait is cut short: the caller wants to know now.
    next_ = std::min(next_, std::chrono::steady_clock::now());
    wake_.notify_all();
    while (worker_ && !stopping_ && outbox_.size() > 0 && failuresEnded_ <= since &&
           std::chrono::steady_clock::now() < until)
        wake_.wait_until(lock, std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
    return outbox_.size() == 0;
}

std::size_t ArchiveSink::finish(double seconds)
{
    if (worker_) {
        std::unique_lock lock(mutex_);
        hurry_ = true;
        next_ = std::min(next_, std::chrono::steady_clock::now() + std::chrono::milliseconds(500));
        wake_.notify_all();
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                   std::chrono::duration<double>(std::max(0.0, seconds)));
        // The worker says when the outbox is empty; a statement under way is cut by the watchdog in time.
        while (outbox_.size() > 0 && std::chrono::steady_clock::now() < until)
            wake_.wait_until(lock, std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
        stopping_ = true;
        wake_.notify_all();
        lock.unlock();
        // The time is up: a statement still running is cut now.
        watchdog_.cut();
        worker_->wait();
        worker_.reset();
    }
    try {
        outbox_.keep();  // the frames left are on the disk at the folder named, whatever happened to it
    } catch (const OutboxError& error) {
        report_(error.what());
    }
    const std::size_t left = outbox_.size();
    if (left > 0 && !named_) {
        named_ = true;  // once, however often finish() is called
        std::string message = counted(left, "frame") + " could not be stored in the archive '" + name_ +
                              "'; they wait in " + outbox_.folder().string() + " for the next run:";
        for (const ArchivedFrame& frame : outbox_.waiting(left)) message += "\n  " + named(frame);
        report_(message);
    }
    return left;
}

void ArchiveSink::run()
{
    // With the default settings the waits run 1, 2, 4, 8, 16, 32 and then 60 seconds, and a
    // success starts them over.
    double retry = settings_.firstRetrySeconds;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // Frames come or finish() hurries: a new frame is stored at once, unless a retry's wait is on.
            while (!stopping_ && (outbox_.size() == 0 || std::chrono::steady_clock::now() < next_)) {
                if (outbox_.size() == 0) {
                    wake_.wait(lock);
                } else {
                    wake_.wait_until(lock, next_);
                }
            }
            if (stopping_) break;
            ++triesBegun_;
        }
        const std::uint64_t attempt = triesBegun_;
        // Runs without the mutex, so a slow server doesn't block add() or the time limits of
        // flush() and finish().
        const bool stored = storeWaiting();
        const std::lock_guard lock(mutex_);
        if (stored) {
            retry = settings_.firstRetrySeconds;
        } else {
            failuresEnded_ = attempt;
            // While finish() waits, again every half second.
            const double wait = hurry_ ? std::min(retry, 0.5) : retry;
            next_ = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                           std::chrono::duration<double>(wait));
            retry = std::min(retry * 2, settings_.lastRetrySeconds);
        }
        wake_.notify_all();  // finish() waits for the outbox to empty
    }
    // Destroyed here because a Qt SQL connection may be used only on the thread that made it.
    archive_.reset();
    watchdog_.forget();
}

namespace {

// The device and inode of the file at `path`; none where there is no file.
std::optional<std::pair<std::uint64_t, std::uint64_t>> fileAt(const std::string& path)
{
    struct stat about {};
    if (::stat(path.c_str(), &about) != 0) return std::nullopt;
    return std::pair<std::uint64_t, std::uint64_t>(about.st_dev, about.st_ino);
}

}  // namespace

bool ArchiveSink::storeWaiting()
{
    try {
        if (archive_ && file_ && fileAt(location_) != file_) {
            // The file was moved away or another put in its place (mv) while the connection had it open: what is
            // stored from now on goes to the file at the path, not to the one that left it.
            archive_.reset();
            watchdog_.forget();
            report_("the archive file '" + name_ +
                    "' was replaced or moved while the program ran; the frames from now on go to the file now at "
                    "that path");
        }
        if (!archive_) {
            watchdog_.connecting(location_);
            archive_ = std::make_unique<Archive>(location_, watchdog_.connected());
            file_.reset();
            if (!postgresLocation(location_)) file_ = fileAt(location_);
        }
        outbox_.keep();
        const std::vector<ArchivedFrame> batch = outbox_.waiting(batchFrames);
        watchdog_.arm();
        const std::size_t added = archive_->store(batch);
        watchdog_.disarm();
        outbox_.taken(batch.size());
        if (watch_) watch_({batch.size(), added, outbox_.size(), {}});
        if (down_) late_ += batch.size();
        if (down_ && outbox_.size() == 0) {
            report_("archive back: " + counted(late_, "frame") + " stored late in '" + name_ + "'");
            down_ = false;
            late_ = 0;
        }
        return true;
    } catch (const ArchiveError& error) {
        watchdog_.disarm();
        archive_.reset();  // a connection that failed once is made anew
        watchdog_.forget();
        if (!down_) {
            report_(std::string(error.what()) + "; the frames wait in " + outbox_.folder().string() +
                    " and are stored when it is back");
            down_ = true;
        }
        if (watch_) watch_({0, 0, outbox_.size(), error.what()});
    } catch (const OutboxError& error) {
        watchdog_.disarm();
        report_(error.what());
        if (watch_) watch_({0, 0, outbox_.size(), error.what()});
    }
    return false;
}

}  // namespace qualt1
