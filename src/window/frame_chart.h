#pragma once

#include <QChartView>
#include <QGroupBox>
#include <QLineSeries>
#include <QScatterSeries>
#include <QValueAxis>
#include <map>
#include <utility>

#include "frame_store.h"
#include "settings.h"

namespace qualt1 {

// The chart frame Frame1(1) with the chart MSChart1: one channel over the frames of its kind, one point per
// frame in frame order, at x = the frame's number.
class FrameChart : public QObject {
    Q_OBJECT

signals:
    // The user clicked the point of row r, or stepped to it with the Left or Right arrow key.
    void rowChosen(int r);

public:
    explicit FrameChart(QWidget* window);

    // Titles the frame with channel i's caption and unit and plots slot i of records 1 to the count of frames
    // of i's kind. Records exist up to 100 only, so with more frames the plot stops at row 100.
    void drawchart(const FrameStore& store, int i);

    // Marks the point of row r (1 to the plotted rows) as the frame shown in the panels; 0 marks none.
    void markRow(int r);
    int markedRow() const { return marked_; }
    // The kind of the charted channel, and the rows that have a point (at most 100).
    FrameKind kind() const { return kind_; }
    int plottedRows() const { return plotted_; }

    // The limits of channels, from the settings: drawn as two dashed lines on that channel's chart.
    void setLimits(std::map<int, Limits> limits) { limits_ = std::move(limits); }
    // The limit lines drawn now (empty when the channel has no limits).
    QList<QPointF> limitPoints() const { return lowLine_->points() + highLine_->points(); }

    QGroupBox* frame() const { return frame_; }
    QChartView* chartView() const { return view_; }
    // The rows set by the last drawchart (the count of frames of the kind), and the points plotted.
    std::size_t rowCount() const { return rows_; }
    // The measured points (a field that is not a cut-number pair was never measured: it has no point on the line)
    // and the rows of those that were not measured, drawn apart as grey squares low on the chart.
    QList<QPointF> points() const { return line_->points(); }
    QList<int> unmeasuredRows() const { return unmeasuredRows_; }
    // The tool tip over a point: its kind, frame number, value and unit.
    QString pointTip(const QPointF& point) const;
    QValueAxis* axisX() const { return axisX_; }
    QValueAxis* axisY() const { return axisY_; }
    QLineSeries* line() const { return line_; }

private:
    QGroupBox* frame_;
    QChartView* view_;
    QLineSeries* line_;
    QScatterSeries* unmeasured_;
    QList<int> lineRows_, unmeasuredRows_;  // the row of each point of line_ and of unmeasured_
    int plotted_ = 0;
    QLineSeries* lowLine_;
    QLineSeries* highLine_;
    std::map<int, Limits> limits_;
    QValueAxis* axisX_;
    QValueAxis* axisY_;
    std::size_t rows_ = 0;
    int marked_ = 0;
    FrameKind kind_ = FrameKind::A;
    int channel_ = 0;

    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace qualt1
