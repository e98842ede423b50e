#include "chart_helpers.h"

#include <QPen>
#include <QVariant>
#include <algorithm>
#include <cmath>

namespace qualt1 {

std::pair<QLineSeries*, QLineSeries*> addLimitLines(QChart* chart)
{
    QPen pen(QColor(200, 40, 40));
    pen.setStyle(Qt::DashLine);
    pen.setWidthF(1.2);
    std::pair<QLineSeries*, QLineSeries*> lines{new QLineSeries(chart), new QLineSeries(chart)};
    for (QLineSeries* limit : {lines.first, lines.second}) {
        limit->setPen(pen);
        chart->addSeries(limit);
    }
    return lines;
}

std::pair<double, double> paddedRange(double low, double high)
{
    const double pad = high > low ? (high - low) * 0.08 : std::max(std::abs(high) * 0.1, 1.0);
    return {low >= 0 ? std::max(low - pad, 0.0) : low - pad, high + pad};
}

void fitValueAxis(QValueAxis* axis, double low, double high, double markerPixels, double plotPixels)
{
    // A chart drawn again on each keystroke mostly shows the same values: the axis is left alone then, rather
    // than set four times over to where it was.
    const QVariantList fitted{low, high, markerPixels, plotPixels};
    if (axis->property("qualt1Fitted").toList() == fitted) return;
    axis->setProperty("qualt1Fitted", fitted);
    const auto [from, to] = paddedRange(low, high);
    axis->setTickType(QValueAxis::TicksFixed);
    axis->setRange(from, to);
    axis->applyNiceNumbers();
    const double roundLow = axis->min(), roundHigh = axis->max();
    const double step = (roundHigh - roundLow) / std::max(1, axis->tickCount() - 1);
    // Before the chart is first laid out its plot has no height yet: a common one stands in.
    const double room = (roundHigh - roundLow) * markerPixels / (plotPixels >= 50 ? plotPixels : 300.0);
    axis->setTickType(QValueAxis::TicksDynamic);
    axis->setTickAnchor(roundLow);
    axis->setTickInterval(step);
    axis->setRange(roundLow - room, roundHigh + room);
}

}  // namespace qualt1
