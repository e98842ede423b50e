#pragma once

#include <QChartView>
#include <QGroupBox>
#include <QLineSeries>
#include <QValueAxis>

#include "frame_decoder.h"

namespace qualt1 {

// The chart frame Frame1(1) with the chart MSChart1: one channel over the frames of its kind, one point per
// frame in frame order, at x = the frame's number.
class HistoryChart : public QObject {
    Q_OBJECT

public:
    explicit HistoryChart(QWidget* window);

    // Titles the frame with channel i's caption and unit and plots slot i of records 1 to the count of frames
    // of i's kind. Records exist up to 100 only, so with more frames the plot stops at row 100.
    void drawchart(const FrameStore& store, int i);

    QGroupBox* frame() const { return frame_; }
    QChartView* chartView() const { return view_; }
    // The rows set by the last drawchart (the count of frames of the kind), and the points plotted.
    std::size_t rowCount() const { return rows_; }
    QList<QPointF> points() const { return line_->points(); }

private:
    QGroupBox* frame_;
    QChartView* view_;
    QLineSeries* line_;
    QValueAxis* axisX_;
    QValueAxis* axisY_;
    std::size_t rows_ = 0;
};

}  // namespace qualt1
