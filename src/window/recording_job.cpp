#include "recording_job.h"

#include <exception>
#include <utility>

#include "decode_session.h"

namespace qualt1 {

RecordingJob::RecordingJob(std::string path, QObject* parent) : QObject(parent), path_(std::move(path)) {}

RecordingJob::~RecordingJob()
{
    cancelled_ = true;
    if (thread_ != nullptr) {
        thread_->wait();
        delete thread_;
    }
}

void RecordingJob::start()
{
    thread_ = QThread::create([this] {
        morse::RecordingText result;
        QString error;
        try {
            result = DecodeSession::readRecording(path_, [this](double done) {
                emit progress(done);
                return !cancelled_;
            });
        } catch (const std::exception& e) {
            error = QString::fromLocal8Bit(e.what());
        }
        emit finished(QString::fromStdString(result.text), result.end.cancelled,
                      QString::fromLocal8Bit(result.end.problem), error);
    });
    thread_->start();
}

}  // namespace qualt1
