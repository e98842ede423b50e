#pragma once

#include <QChart>
#include <QLineSeries>
#include <utility>

namespace qualt1 {

// The two lines of a channel's limits, dashed red, added to the chart: low, then high.
std::pair<QLineSeries*, QLineSeries*> addLimitLines(QChart* chart);

// A value axis's range for values from low to high: a little room above and below (a flat line gets room of its
// own), and none below zero for values that are never negative (volts, currents), where nothing can be.
std::pair<double, double> paddedRange(double low, double high);

}  // namespace qualt1
