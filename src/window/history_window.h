#pragma once

#include <QCategoryAxis>
#include <QChartView>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QThread>
#include <QValueAxis>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "archive.h"
#include "archive_sink.h"
#include "frame_chart.h"
#include "settings.h"

namespace qualt1 {

// A tick of a time axis: a round UTC time (a whole second, minute, hour, day, month or year) and its label.
struct TimeTick {
    double utc;
    QString label;
};

// About `wanted` ticks on round UTC times from `from` to `to` (seconds since 1970), each labelled with what tells
// it from its neighbours: "23:17:10" a few seconds apart, "05-04 23:00" hours apart, "2024-05-04" days apart,
// "2024-05" months apart.
std::vector<TimeTick> timeTicks(double from, double to, int wanted);

// The chart of the history window: a channel's values from the archive on a UTC time axis, each pixel column
// drawn as its frames' lowest to highest value (a single frame as a point), with the channel's limits as dashed
// lines. The wheel zooms about the pointer, dragging pans, and so do the keys: + and - zoom, Left and Right pan,
// Home shows the whole archive.
class HistoryPlot : public QChartView {
    Q_OBJECT

public:
    explicit HistoryPlot(QWidget* parent = nullptr);

    void setData(std::vector<ChannelSpan> spans, double from, double to, const QString& unit);
    // Moves the axes to a new range at once, with the spans there are, while the new range's are read.
    void setRange(double from, double to) { setData(std::exchange(spans_, {}), from, to, unit_); }
    void setLimits(const std::optional<Limits>& limits);
    const std::vector<ChannelSpan>& spans() const { return spans_; }
    QList<QPointF> limitPoints() const { return lowLine_->points() + highLine_->points(); }
    QCategoryAxis* axisX() const { return axisX_; }
    QValueAxis* axisY() const { return axisY_; }
    // The UTC time at a point of the view (its x), and the x of a time.
    double utcAt(double viewX) const;
    double viewXOf(double utc) const;
    // The tool tip at a point of the view: the nearest column's time and values; empty when none is near.
    QString tipAt(const QPoint& at) const;
    // A few words drawn over the middle of the chart (it is loading; why nothing is drawn); empty for none.
    void setMessage(const QString& message);
    const QString& message() const { return message_; }

signals:
    // The user asked to see this range (zoom, pan), or the whole archive.
    void rangeRequested(double from, double to);
    void wholeRequested();

protected:
    void drawForeground(QPainter* painter, const QRectF& rect) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void zoom(double factor, double aboutUtc);
    void pan(double fraction);
    void fitValues();

    QLineSeries* anchor_;  // no points: it gives the axes to map values to the view
    QLineSeries* lowLine_;
    QLineSeries* highLine_;
    QCategoryAxis* axisX_;
    QValueAxis* axisY_;
    std::vector<ChannelSpan> spans_;
    std::optional<Limits> limits_;
    QString unit_;
    QString message_;
    double from_ = 0, to_ = 1;
    bool dragging_ = false;
    int dragStartX_ = 0;
    double dragFrom_ = 0, dragTo_ = 1;
};

// The history window: any channel over any stretch of time from the telemetry archive, every frame this station
// (and the stations sharing its archive) received, with the range as CSV.
class HistoryWindow : public QWidget {
    Q_OBJECT

public:
    // location: the archive's file or postgresql:// address; limits: the channels' limits from the settings.
    HistoryWindow(const QString& location, std::map<int, Limits> limits, QWidget* parent = nullptr);
    ~HistoryWindow() override;

    int channel() const;
    void showChannel(int channel);
    // Shows the range from `from` to `to` (seconds since 1970), or the whole archive.
    void showRange(double from, double to);
    void showWhole();
    // Reads the archive again, keeping the range (new frames have been stored).
    void refresh();
    double from() const { return from_; }
    double to() const { return to_; }
    // Writes every frame of the range, as the batch decoder writes frames with their UTC times (a CSV that
    // qualt1-decode --import reads back). Returns false, after saying why, when it cannot.
    bool exportCsv(const QString& file);
    // That CSV text; throws ArchiveError.
    std::string rangeCsv();

    QComboBox* channelBox() const { return channel_; }
    QDateTimeEdit* fromEdit() const { return fromEdit_; }
    QDateTimeEdit* toEdit() const { return toEdit_; }
    QPushButton* exportButton() const { return export_; }
    HistoryPlot* plot() const { return plot_; }
    QLabel* status() const { return status_; }
    // Whether a read of the archive is under way; loaded() says when one has been shown.
    bool loading() const { return awaited_ != 0; }

signals:
    void loaded();

private:
    struct Reading;
    Archive* archive();
    void failed(const ArchiveError& error);
    void draw();
    void request(bool whole);
    void showReading(const Reading& reading);
    void editsChanged();

    QString location_;
    std::map<int, Limits> limits_;
    static constexpr double statementSeconds = 10;  // a statement of the export's that takes longer is cut
    std::unique_ptr<ArchiveWatchdog> watchdog_;     // the export's, which outlives its archive
    std::unique_ptr<Archive> archive_;              // for the export, which the user waits for
    // The charts' reads run in a thread of their own, which owns its own connection: a remote server that is slow
    // or away never holds the window up. Only the last read asked for is shown.
    QThread reader_;
    QObject* readerContext_ = nullptr;  // lives in reader_
    std::atomic<quint64> asked_ = 0;    // read by the reader's thread too: a read no longer wanted is skipped
    // The reader's watchdog, which the window's closing uses to cut a read under way at once.
    std::mutex readerWatchdogMutex_;
    ArchiveWatchdog* readerWatchdog_ = nullptr;
    quint64 awaited_ = 0;
    std::optional<std::chrono::steady_clock::time_point> failedAt_;  // when the archive last failed
    QComboBox* channel_;
    QDateTimeEdit* fromEdit_;
    QDateTimeEdit* toEdit_;
    QPushButton* whole_;
    QPushButton* export_;
    HistoryPlot* plot_;
    QLabel* status_;
    double from_ = 0, to_ = 0;
};

}  // namespace qualt1
