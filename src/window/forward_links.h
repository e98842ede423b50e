#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "forward_sink.h"
#include "settings.h"
#include "station.h"

namespace qualt1 {

// The window's forwarding to telemetry servers (conf.ini's FORWARD, with STATION, NORAD_ID and LOCATION): a sink
// of the station's frames heard from audio. Each exact frame with its UTC time goes to every server's outbox on the
// local disk, and the sinks' threads send it; nothing waits for a server. What the sinks say arrives as reported()
// in the window's thread. Closing gives the frames waiting closingSeconds, then names those left on standard error;
// they stay in the outboxes for the next run.
class ForwardLinks : public QObject {
    Q_OBJECT

public:
    static constexpr double closingSeconds = 3;

    // Starts a sink for each server of settings; a setting that is missing or wrong is reported (once the window
    // listens) and nothing is forwarded.
    ForwardLinks(const Settings& settings, const std::string& station, QObject* parent = nullptr);
    ~ForwardLinks() override;
    ForwardLinks(const ForwardLinks&) = delete;
    ForwardLinks& operator=(const ForwardLinks&) = delete;

    // Says what was wrong with the settings, if anything; call once reported() is connected.
    void start();
    // Gives the frames waiting until `until` (the window's closing), then stops every sink, cutting a post under
    // way; those left are named on standard error. The destructor does it with closingSeconds when not before.
    void close(std::chrono::steady_clock::time_point until);
    // Takes a frame the station heard: one read exactly from audio, with its UTC time, is forwarded.
    void add(const HeardFrame& heard);
    std::size_t servers() const { return sinks_.size(); }

signals:
    void reported(const QString& message);

private:
    void report(const std::string& message);

    std::vector<std::unique_ptr<ForwardSink>> sinks_;
    std::vector<std::string> problems_;
};

}  // namespace qualt1
