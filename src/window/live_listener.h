#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QThread>
#include <QVector>

#include "skimmer.h"

namespace qualt1 {

// Where live audio comes from: an input device of the audio server (by its system name), a source of the audio
// server that Qt does not offer (a monitor of an output, which carries what an SDR program plays; a device added
// after Qt looked), recorded with parec, or UDP audio as gqrx and SDR++ send it (48 kHz, signed 16-bit, mono) on
// [HOST:]PORT.
struct ListenSource {
    enum class Kind { device, server, udp };
    Kind kind = Kind::udp;
    QByteArray deviceId;  // a device's id, or the audio server's name of a source
    QString description;
    QString udpAddress = QStringLiteral("7355");
};

class ListenWorker;

// Live audio decoded in a thread of its own: the source read every 50 ms, its samples through the live decoder.
// Lines, waterfall rows and the level arrive as signals in the thread that made the listener. stop() finishes the
// transmission under way, so that its line still comes, then says stopped(); destroying the listener stops it
// and waits for its thread.
class LiveListener : public QObject {
    Q_OBJECT

public:
    explicit LiveListener(QObject* parent = nullptr);
    ~LiveListener() override;
    LiveListener(const LiveListener&) = delete;
    LiveListener& operator=(const LiveListener&) = delete;

    void start(const ListenSource& source);
    void stop();
    // Decode only the signal on this tone; 0 for every signal in the passband.
    void follow(double toneHz);
    bool listening() const { return listening_; }

signals:
    // Listening has begun; where says on what ("127.0.0.1:7355", a device's description), rate at what rate.
    void started(const QString& where, int sampleRate);
    // The source could not be opened or failed while listening (listening then stops).
    void failed(const QString& message);
    void level(double dbFullScale);
    // New waterfall rows (oldest first), the first column's tone and the width of a column, and the tones the
    // decoder follows now, the one it follows alone (0: all) and the beacon's (0: not heard yet).
    void rows(const QVector<QVector<float>>& rows, double firstToneHz, double columnHz, const QVector<double>& tones,
              double followed, double beaconTone);
    // A line of text one signal sent (with its tone and signal-to-noise ratio) and the UTC time its first character
    // began (seconds since 1970).
    void lineDecoded(const qualt1::morse::SignalLine& line, double utcSeconds);
    void stopped();

private:
    QThread thread_;
    ListenWorker* worker_;
    bool listening_ = false;
};

}  // namespace qualt1
