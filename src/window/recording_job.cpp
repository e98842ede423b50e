/*
 * Decodes a recording in a worker thread and reports each stage by signal. The lambda in start()
 * runs wholly in that worker, while the job belongs to the thread that made it, so Qt's default
 * connections queue the signals to receivers there. Both threads use cancelled_, which is atomic,
 * and lines_, which has no lock and is therefore left alone until finished().
 */
#include "recording_job.h"

#include <QString>

#include <exception>
#include <utility>

#include "decode_session.h"
#include "receiver.h"

namespace qualt1 {

RecordingJob::RecordingJob(std::string path, QObject* parent) : QObject(parent), path_(std::move(path)) {}

RecordingJob::~RecordingJob()
{
    // Set before the wait, so that the next progress callback returns false; otherwise wait()
    // could last for the whole decoding.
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
        // A second of rows at a time: fewer, larger signals for a recording decoded faster than real time.
        const auto watch = [this](morse::Receiver& receiver, bool last) {
            const morse::Waterfall& waterfall = *receiver.waterfall();
            if (waterfall.pendingRows() < 10 && !last) return;
            QVector<QVector<float>> out;
            for (const auto& row : receiver.takeRows()) out.push_back(QVector<float>(row.begin(), row.end()));
            QVector<double> tones;
            for (const double tone : receiver.tones()) tones.push_back(tone);
            emit rows(out, waterfall.toneOf(0), waterfall.toneOf(1) - waterfall.toneOf(0), tones,
                      receiver.beaconTone().value_or(0));
        };
        try {
            result = DecodeSession::readRecording(
                path_,
                [this](double done) {
                    emit progress(done);
                    return !cancelled_;
                },
                [this](const morse::SignalLine& line) { lines_.push_back(line); }, watch);
        } catch (const std::exception& e) {
            // result is still empty here, so finished() carries an empty text with this error.
            error = QString::fromLocal8Bit(e.what());
        }
        emit finished(QString::fromStdString(result.text), result.end.cancelled,
                      QString::fromLocal8Bit(result.end.problem), error);
    });
    thread_->start();
}

}  // namespace qualt1
