#pragma once

#include <QObject>
#include <QString>
#include <QThread>
#include <chrono>
#include <vector>

#include "archive.h"

namespace qualt1 {

class ArchiveStorer;

// The window's way into the telemetry archive: frames are stored in a thread of their own, so that storing never
// holds up the window, and the archive is opened there when the first frames come. Frames that could not be
// stored (a locked or damaged archive, a server that is down) are reported and kept; they go in with the next
// frames, or when the archive is tried again 10 s after the failure (frames that come before then wait for it,
// so that a server that is down is not waited for again and again). Destroying the link stores what is on its
// way first, and names on standard error the frames that still could not be stored.
class ArchiveLink : public QObject {
    Q_OBJECT

public:
    // location: a file, or a postgresql:// address.
    explicit ArchiveLink(const QString& location, QObject* parent = nullptr,
                         std::chrono::milliseconds retryAfter = std::chrono::seconds(10));
    ~ArchiveLink() override;
    ArchiveLink(const ArchiveLink&) = delete;
    ArchiveLink& operator=(const ArchiveLink&) = delete;

    const QString& location() const { return location_; }
    void store(std::vector<ArchivedFrame> frames);
    // Waits until every store asked for so far has been tried.
    void wait();

signals:
    // A store went in: how many frames were new.
    void stored(qulonglong added);
    // A store failed, or waits for the retry: why, and how many frames wait.
    void failed(const QString& message, qulonglong waiting);

private:
    QString location_;
    QThread thread_;
    ArchiveStorer* storer_;
};

}  // namespace qualt1
