#pragma once

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMediaDevices>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include "live_listener.h"
#include "waterfall_view.h"

namespace qualt1 {

// The Listen window: live audio from an input device of the audio server or from an SDR program over UDP,
// decoded as it comes. A level meter and a waterfall of the passband show the audio and the signals the decoder
// follows (click one to decode only it); each line decoded is listed with its UTC time and tone and handed on
// (to the paste box, which decodes it as a paste). Where it listens is remembered in conf.ini. It also shows the
// waterfall of a recording being decoded.
class ListenWindow : public QWidget {
    Q_OBJECT

public:
    // A decoded line shorter than this, in characters other than blanks, is noise: listed, not handed on.
    static constexpr int shortestKeptLine = 4;
    // confFile: the settings file where the choice of source is remembered (empty: not remembered).
    ListenWindow(QString confFile, QWidget* parent = nullptr);

    // The source as conf.ini gave it: "DEVICE" or "UDP", the device's system name, the UDP address.
    void choose(const QString& from, const QByteArray& deviceId, const QString& udpAddress);
    void startListening();
    void stopListening();
    bool listening() const { return listener_.listening(); }

    // Shows the waterfall of a recording being decoded (when not listening).
    void showRecordingRows(const QVector<QVector<float>>& rows, double firstToneHz, double columnHz,
                           const QVector<double>& tones, double beaconTone);
    void beginRecording(const QString& name);

    QComboBox* source() const { return source_; }
    QLineEdit* address() const { return address_; }
    QPushButton* listenButton() const { return listen_; }
    QProgressBar* meter() const { return meter_; }
    WaterfallView* waterfall() const { return waterfall_; }
    QPlainTextEdit* received() const { return received_; }
    // Lists a decoded line with its time, tone and SNR, and hands it on (lineDecoded) unless it is noise.
    void showLine(const qualt1::morse::SignalLine& line, double utcSeconds);
    QLabel* status() const { return status_; }
    LiveListener& listener() { return listener_; }

signals:
    // A line decoded from live audio (with the tone it was sent on and its signal-to-noise ratio), for the paste box
    // and the archive: the UTC time its transmission began (seconds since 1970) and the source it came from
    // ("UDP 7355", a device's name).
    void lineDecoded(const qualt1::morse::SignalLine& line, double utcSeconds, const QString& source);
    void listeningChanged(bool listening);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void fillDevices();
    void sourceChanged();
    void remember();

    QString confFile_;
    LiveListener listener_;
    QMediaDevices devices_;
    QComboBox* source_;
    QLineEdit* address_;
    QPushButton* listen_;
    QPushButton* followAll_;
    QProgressBar* meter_;
    WaterfallView* waterfall_;
    QPlainTextEdit* received_;
    QLabel* status_;
    QByteArray wantedDevice_;  // the device conf.ini named, chosen when it appears
    QString sourceName_;       // what is listened to now, as the archive names it
};

}  // namespace qualt1
