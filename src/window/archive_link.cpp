#include "archive_link.h"

#include <QMetaObject>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

namespace qualt1 {

// Lives in the link's thread, where its archive is opened, used and closed.
class ArchiveStorer : public QObject {
public:
    ArchiveStorer(std::string location, ArchiveLink* link, std::chrono::milliseconds retryAfter)
        : location_(std::move(location)), link_(link), retryAfter_(retryAfter)
    {
    }

    // Stores the frames with those waiting, and says how it went.
    void store(std::vector<ArchivedFrame> frames)
    {
        if (waiting_.empty()) {
            waiting_ = std::move(frames);
        } else {
            waiting_.insert(waiting_.end(), std::make_move_iterator(frames.begin()),
                            std::make_move_iterator(frames.end()));
        }
        // Soon after a failure the archive is not tried again for every frame that comes (a server that is down
        // makes each try wait for its timeout): the frames wait for the retry.
        if (failedAt_ && std::chrono::steady_clock::now() - *failedAt_ < retryAfter_) {
            emit link_->failed(lastError_, waiting_.size());
            return;
        }
        try {
            if (!archive_) archive_ = std::make_unique<Archive>(location_);
            const std::size_t added = archive_->store(waiting_);
            waiting_.clear();
            failedAt_.reset();
            emit link_->stored(added);
        } catch (const std::exception& error) {  // the archive's errors, and memory: the frames are in the window
            archive_.reset();                    // opened again for the next try: a connection may have broken
            failedAt_ = std::chrono::steady_clock::now();
            lastError_ = QString::fromStdString(error.what());
            emit link_->failed(lastError_, waiting_.size());
            QTimer::singleShot(retryAfter_, this, [this] {
                if (!waiting_.empty() && failedAt_ && std::chrono::steady_clock::now() - *failedAt_ >= retryAfter_)
                    store({});
            });
        }
    }
    std::size_t waiting() const { return waiting_.size(); }
    const QString& lastError() const { return lastError_; }
    // Closes the archive in this thread, where it was opened.
    void close() { archive_.reset(); }

private:
    std::string location_;
    ArchiveLink* link_;
    std::chrono::milliseconds retryAfter_;
    std::unique_ptr<Archive> archive_;
    std::vector<ArchivedFrame> waiting_;
    std::optional<std::chrono::steady_clock::time_point> failedAt_;
    QString lastError_;
};

ArchiveLink::ArchiveLink(const QString& location, QObject* parent, std::chrono::milliseconds retryAfter)
    : QObject(parent), location_(location), storer_(new ArchiveStorer(location.toStdString(), this, retryAfter))
{
    thread_.setObjectName(QStringLiteral("archive"));
    storer_->moveToThread(&thread_);
    thread_.start();
}

ArchiveLink::~ArchiveLink()
{
    // Stores queued before this run first; the archive is closed in its own thread.
    QMetaObject::invokeMethod(storer_, [this] {
        storer_->close();
        thread_.quit();
    });
    thread_.wait();
    // Frames that could not be stored are not dropped without a word.
    if (storer_->waiting() > 0)
        std::fprintf(stderr, "qualt1: %zu frames could not be stored in the archive: %s\n", storer_->waiting(),
                     qPrintable(storer_->lastError()));
    delete storer_;
}

void ArchiveLink::store(std::vector<ArchivedFrame> frames)
{
    if (frames.empty()) return;
    QMetaObject::invokeMethod(storer_,
                              [this, frames = std::move(frames)]() mutable { storer_->store(std::move(frames)); });
}

void ArchiveLink::wait()
{
    QMetaObject::invokeMethod(
        storer_, [] {}, Qt::BlockingQueuedConnection);
}

}  // namespace qualt1
