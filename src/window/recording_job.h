#pragma once

#include <QObject>
#include <QString>
#include <QThread>
#include <QVector>
#include <atomic>
#include <string>
#include <vector>

#include "skimmer.h"

namespace qualt1 {

// One recording decoded in a worker thread of its own. Progress and the result arrive as signals in the
// thread that made the job; cancel() stops the decoding; destroying the job cancels it and waits for its
// thread, so a job can simply be a child of the window.
class RecordingJob : public QObject {
    Q_OBJECT

public:
    explicit RecordingJob(std::string path, QObject* parent = nullptr);
    ~RecordingJob() override;
    RecordingJob(const RecordingJob&) = delete;
    RecordingJob& operator=(const RecordingJob&) = delete;

    void start();
    void cancel() { cancelled_ = true; }
    // Each line of the text with its time into the recording, tone and signal-to-noise ratio: whole once
    // finished() has been emitted.
    const std::vector<morse::SignalLine>& lines() const { return lines_; }

signals:
    void progress(double done);  // 0 to 1
    // The recording's waterfall as it is decoded, a second of rows at a time: the rows (oldest first), the tone of
    // their first column and a column's width, the tones the skimmer follows and the beacon's (0 until heard).
    void rows(const QVector<QVector<float>>& rows, double firstToneHz, double columnHz, const QVector<double>& tones,
              double beaconTone);
    // The decoded text (what came before a cut, when problem says the recording ends early), whether the
    // decoding was cancelled, and the error that kept the file from being read at all.
    void finished(const QString& text, bool cancelled, const QString& problem, const QString& error);

private:
    std::string path_;
    std::atomic<bool> cancelled_ = false;
    std::vector<morse::SignalLine> lines_;
    QThread* thread_ = nullptr;
};

}  // namespace qualt1
