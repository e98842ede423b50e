#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <memory>
#include <vector>

#include "archive.h"

namespace qualt1 {

class ArchiveSink;

// The window's way into the telemetry archive, through the same sink as the batch decoder's: store() puts the
// frames in the archive's outbox on the local disk and returns at once; the sink's own thread stores them, and
// tries again 1 s, 2 s, 4 s ... up to a minute after a failure (a locked or damaged archive, a server that is down
// or has stopped answering: every statement has a time-out). Frames left in the outbox by an earlier run of the
// window or of qualt1-decode are stored with them. Destroying the link gives the frames waiting a few seconds to
// be stored, then names on standard error those that still could not be, which stay in the outbox for the next
// run: closing the window never waits for a server longer than that.
class ArchiveLink : public QObject {
    Q_OBJECT

public:
    // location: a file, or a postgresql:// address. retryAfter: the wait before the first retry.
    explicit ArchiveLink(const QString& location, QObject* parent = nullptr,
                         std::chrono::milliseconds retryAfter = std::chrono::seconds(1));
    ~ArchiveLink() override;
    ArchiveLink(const ArchiveLink&) = delete;
    ArchiveLink& operator=(const ArchiveLink&) = delete;

    const QString& location() const { return location_; }
    // Opens the archive's outbox and starts storing what it holds; called by the first store() when not before.
    // Connect the signals first: a failure is told through failed().
    void open();
    void store(std::vector<ArchivedFrame> frames);
    // Waits up to `seconds` until the frames given so far are stored, or a try to store them has failed.
    void wait(double seconds = 15);
    // The seconds the frames waiting get to be stored when the link is destroyed.
    static constexpr double closingSeconds = 3;
    // Gives the frames waiting until `until` (the window's closing) to be stored, then stops the sink, cutting a
    // statement under way; those left are named on standard error. The destructor does it when not before.
    void close(std::chrono::steady_clock::time_point until);

signals:
    // A store went in: how many frames were new.
    void stored(qulonglong added);
    // A store failed: why, and how many frames wait.
    void failed(const QString& message, qulonglong waiting);
    // What the sink has to say: frames left by an earlier run, an outage that began or ended.
    void reported(const QString& message);

private:
    QString location_;
    std::chrono::milliseconds retryAfter_;
    std::unique_ptr<ArchiveSink> sink_;
    std::vector<ArchivedFrame> unkept_;  // frames given while the outbox could not be opened
};

}  // namespace qualt1
