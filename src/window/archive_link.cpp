#include "archive_link.h"

#include <QMetaObject>
#include <memory>

namespace qualt1 {

// Lives in the link's thread, where its archive is opened, used and closed.
class ArchiveStorer : public QObject {
public:
    explicit ArchiveStorer(std::string location) : location_(std::move(location)) {}

    // Returns how many frames were new; throws ArchiveError, keeping the frames for the next time.
    std::size_t store(std::vector<ArchivedFrame> frames)
    {
        if (waiting_.empty()) {
            waiting_ = std::move(frames);
        } else {
            waiting_.insert(waiting_.end(), std::make_move_iterator(frames.begin()),
                            std::make_move_iterator(frames.end()));
        }
        if (!archive_) archive_ = std::make_unique<Archive>(location_);
        const std::size_t added = archive_->store(waiting_);
        waiting_.clear();
        return added;
    }
    std::size_t waiting() const { return waiting_.size(); }
    // Closes the archive in this thread, where it was opened.
    void close() { archive_.reset(); }

private:
    std::string location_;
    std::unique_ptr<Archive> archive_;
    std::vector<ArchivedFrame> waiting_;
};

ArchiveLink::ArchiveLink(const QString& location, QObject* parent)
    : QObject(parent), location_(location), storer_(new ArchiveStorer(location.toStdString()))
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
    delete storer_;
}

void ArchiveLink::store(std::vector<ArchivedFrame> frames)
{
    if (frames.empty()) return;
    QMetaObject::invokeMethod(storer_, [this, frames = std::move(frames)]() mutable {
        try {
            const std::size_t added = storer_->store(std::move(frames));
            emit stored(added);
        } catch (const ArchiveError& error) {
            emit failed(QString::fromStdString(error.what()), storer_->waiting());
        } catch (const std::exception& error) {  // memory, mostly: the frames are still in the window
            emit failed(QString::fromStdString(error.what()), storer_->waiting());
        }
    });
}

void ArchiveLink::wait()
{
    QMetaObject::invokeMethod(
        storer_, [] {}, Qt::BlockingQueuedConnection);
}

}  // namespace qualt1
