#pragma once

#include <QChart>
#include <QLineSeries>
#include <QValueAxis>
#include <utility>

namespace qualt1 {

// The two lines of a channel's limits, dashed red, added to the chart: low, then high.
std::pair<QLineSeries*, QLineSeries*> addLimitLines(QChart* chart);

// A value axis's range for values from low to high: a little room above and below (a flat line gets room of its
// own), and none below zero for values that are never negative (volts, currents), where nothing can be.
std::pair<double, double> paddedRange(double low, double high);

// Sets a value axis to paddedRange(low, high) on round figures, with room of markerPixels more at each end of a
// plot plotPixels high: a point on the lowest or highest figure (0.00 V) is drawn whole, not cut in half by the
// plot area's edge. The figures and grid lines stay on the round steps, from the round low end.
void fitValueAxis(QValueAxis* axis, double low, double high, double markerPixels, double plotPixels);

}  // namespace qualt1
