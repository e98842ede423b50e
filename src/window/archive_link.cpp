/*
 * Passes frames to an ArchiveSink and turns what it reports into Qt signals. The sink is made by
 * open(), which store() calls when there is none; frames that came before it wait in unkept_ and
 * go in once it exists. The sink's callbacks leave the signals to this object's thread by queued
 * calls. close() gives the sink until a deadline, then drops it.
 */
#include "archive_link.h"

#include <QMetaObject>

#include <algorithm>
#include <cstdio>
#include <exception>

#include "archive_sink.h"
#include "outbox.h"
#include "quoted_name.h"

namespace qualt1 {

ArchiveLink::ArchiveLink(const QString& location, QObject* parent, std::chrono::milliseconds retryAfter)
    : QObject(parent), location_(location), retryAfter_(retryAfter)
{
}

ArchiveLink::~ArchiveLink()
{
    close(std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(closingSeconds * 1000)));
}

void ArchiveLink::close(std::chrono::steady_clock::time_point until)
{
    // The sink names on standard error the frames that are still waiting at the end.
    if (sink_)
        sink_->finish(std::max(0.0, std::chrono::duration<double>(until - std::chrono::steady_clock::now()).count()));
    // The sink's callbacks hold a pointer to this object, so the sink has to go first.
    sink_.reset();
    if (!unkept_.empty())
        std::fprintf(stderr, "qualt1: %s could not be kept for the archive '%s'\n",
                     counted(unkept_.size(), "frame").c_str(), shownArchiveName(location_.toStdString()).c_str());
    // Cleared so that the destructor, which closes again, does not report the same frames twice.
    unkept_.clear();
}

void ArchiveLink::open()
{
    if (sink_) return;
    // Called from the sink's thread: told in the window's.
    const auto report = [this](const std::string& message) {
        std::fprintf(stderr, "qualt1: %s\n", message.c_str());
        QMetaObject::invokeMethod(
            this, [this, text = QString::fromStdString(message)] { emit reported(text); }, Qt::QueuedConnection);
    };
    // The outcome is copied into the queued call, which runs after this callback has returned.
    const auto watch = [this](const ArchiveSink::Outcome& outcome) {
        QMetaObject::invokeMethod(
            this,
            [this, outcome] {
                if (outcome.error.empty()) {
                    emit stored(outcome.added);
                } else {
                    emit failed(QString::fromStdString(outcome.error), outcome.waiting);
                }
            },
            Qt::QueuedConnection);
    };
    ArchiveSink::Settings settings;
    settings.firstRetrySeconds = std::chrono::duration<double>(retryAfter_).count();
    try {
        sink_ = std::make_unique<ArchiveSink>(location_.toStdString(), report, settings, watch);
    } catch (const std::exception& error) {  // no outbox (a folder that cannot be made), or no archive's name
        // sink_ is still null here, so the next store() tries to open again.
        emit failed(QString::fromStdString(error.what()), unkept_.size());
        return;
    }
    // Emptied before the call, so that frames store() has to put back are not listed twice.
    if (!unkept_.empty()) store(std::exchange(unkept_, {}));
}

void ArchiveLink::store(std::vector<ArchivedFrame> frames)
{
    if (frames.empty()) return;
    if (!sink_) {
        // Kept before open(), which stores the list or counts it in its failure.
        unkept_.insert(unkept_.end(), frames.begin(), frames.end());
        open();
        return;
    }
    try {
        sink_->add(frames);
    } catch (const std::exception& error) {  // the outbox cannot be written (a full disk): kept here meanwhile
        unkept_.insert(unkept_.end(), frames.begin(), frames.end());
        emit failed(QString::fromStdString(error.what()), sink_->waiting() + unkept_.size());
    }
}

void ArchiveLink::wait(double seconds)
{
    if (sink_) sink_->flush(seconds);
}

}  // namespace qualt1
