#include "recording_job.h"

#include <QString>

#include <exception>
#include <memory>
#include <utility>

#include "beacon_line.h"
#include "decode_session.h"
#include "live_decoder.h"
#include "waterfall.h"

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
        std::unique_ptr<morse::Waterfall> waterfall;
        double beaconTone = 0;
        const auto seen = [this, &beaconTone](const morse::SignalLine& line) {
            if (morse::isBeaconLine(line.text)) beaconTone = line.toneHz;
            lines_.push_back(line);
        };
        QVector<double> tones;
        const auto giveRows = [&] {
            QVector<QVector<float>> out;
            for (const auto& row : waterfall->takeRows()) out.push_back(QVector<float>(row.begin(), row.end()));
            emit rows(out, waterfall->toneOf(0), waterfall->toneOf(1) - waterfall->toneOf(0), tones, beaconTone);
        };
        const auto watch = [&](const float* samples, std::size_t count, const morse::Skimmer& skimmer) {
            if (!waterfall) waterfall = std::make_unique<morse::Waterfall>(skimmer.sampleRate());
            waterfall->process(samples, count);
            // A second of rows at a time: fewer, larger signals for a recording decoded faster than real time.
            if (waterfall->pendingRows() < 10) return;
            tones.clear();
            for (const double tone : skimmer.tones()) tones.push_back(tone);
            giveRows();
        };
        try {
            result = DecodeSession::readRecording(
                path_,
                [this](double done) {
                    emit progress(done);
                    return !cancelled_;
                },
                seen, watch);
        } catch (const std::exception& e) {
            error = QString::fromLocal8Bit(e.what());
        }
        // The last rows, and the beacon's tone when its last line ended the recording.
        if (waterfall) giveRows();
        emit finished(QString::fromStdString(result.text), result.end.cancelled,
                      QString::fromLocal8Bit(result.end.problem), error);
    });
    thread_->start();
}

}  // namespace qualt1
