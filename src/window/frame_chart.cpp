#include "frame_chart.h"

#include <QChart>
#include <QKeyEvent>
#include <QLocale>
#include <algorithm>
#include <cmath>
#include <tuple>

#include "channel_table.h"
#include "chart_helpers.h"
#include "value_panel.h"
#include "widget_helpers.h"

namespace qualt1 {
namespace {

// The lowest and highest of the values.
std::pair<double, double> valueRange(const QList<QPointF>& points)
{
    if (points.isEmpty()) return {0, 1};
    double low = points.front().y(), high = low;
    for (const QPointF& p : points) {
        low = std::min(low, p.y());
        high = std::max(high, p.y());
    }
    return {low, high};
}

}  // namespace

FrameChart::FrameChart(QWidget* window) : QObject(window)
{
    frame_ = new QGroupBox(window);
    frame_->setObjectName(QStringLiteral("Frame1_1"));
    frame_->setGeometry(8, 304, 649, 297);
    frame_->setFont(msSansSerif(9.75, true));

    auto* chart = new QChart;
    chart->legend()->hide();
    chart->setMargins(QMargins(4, 4, 8, 4));
    chart->setBackgroundRoundness(0);
    chart->setLocalizeNumbers(true);
    line_ = new QLineSeries(chart);
    line_->setPointsVisible(true);
    QPen pen(QColor(0, 90, 170));
    pen.setWidthF(1.5);
    line_->setPen(pen);
    line_->setMarkerSize(6);
    chart->addSeries(line_);
    unmeasured_ = new QScatterSeries(chart);
    unmeasured_->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
    unmeasured_->setMarkerSize(7);
    unmeasured_->setColor(QColor(255, 255, 255));
    unmeasured_->setBorderColor(QColor(120, 120, 120));
    unmeasured_->setSelectedColor(QColor(220, 40, 40));
    chart->addSeries(unmeasured_);
    std::tie(lowLine_, highLine_) = addLimitLines(chart);
    axisX_ = new QValueAxis(chart);
    axisX_->setLabelFormat(QStringLiteral("%.0f"));  // "%d" gives no labels once numbers are localised
    axisX_->setTitleText(QStringLiteral("frame"));
    axisX_->setTickType(QValueAxis::TicksDynamic);
    axisY_ = new QValueAxis(chart);
    axisY_->setLabelFormat(QStringLiteral("%.2f"));
    const QFont axisFont = msSansSerif(8.25);
    for (QValueAxis* axis : {axisX_, axisY_}) {
        axis->setLabelsFont(axisFont);
        axis->setTitleFont(axisFont);
    }
    chart->addAxis(axisX_, Qt::AlignBottom);
    chart->addAxis(axisY_, Qt::AlignLeft);
    for (QXYSeries* series : std::initializer_list<QXYSeries*>{line_, unmeasured_, lowLine_, highLine_}) {
        series->attachAxis(axisX_);
        series->attachAxis(axisY_);
    }
    axisX_->setRange(0.5, 1.5);
    axisY_->setRange(0, 1);
    axisX_->setVisible(false);  // no axes until a channel is charted
    axisY_->setVisible(false);
    // Until there is text, what the chart will show.
    chart->setTitle(QStringLiteral("A channel's value in each frame of the text is charted here: pick one above"));

    view_ = new QChartView(chart, frame_);
    view_->setObjectName(QStringLiteral("MSChart1"));
    view_->setGeometry(8, 16, 633, 273);
    view_->setRenderHint(QPainter::Antialiasing);
    // A changed series repaints only the old bounding rectangle, and its markers reach past it: pieces of the
    // last chart's markers stayed on the screen. The chart is small; redrawing all of it is cheap.
    view_->setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
    view_->setToolTip(QStringLiteral("graphical value"));
    // Over a point the tool tip gives its frame and value; elsewhere it is the chart's own.
    connect(line_, &QXYSeries::hovered, this, [this](const QPointF& point, bool over) {
        view_->setToolTip(over ? pointTip(point) : QStringLiteral("graphical value"));
    });

    // Browsing: a click on the chart picks the nearest frame, the arrow keys step through the frames.
    line_->setSelectedColor(QColor(220, 40, 40));
    for (QXYSeries* series : std::initializer_list<QXYSeries*>{line_, unmeasured_})
        connect(series, &QXYSeries::clicked, this, [this](const QPointF& point) {
            const int r = static_cast<int>(std::lround(point.x()));
            if (r >= 1 && r <= plottedRows()) emit rowChosen(r);
        });
    connect(unmeasured_, &QXYSeries::hovered, this, [this](const QPointF& point, bool over) {
        view_->setToolTip(over ? QStringLiteral("Ch %1 frame %2: not measured (its field is not a cut-number pair)")
                                     .arg(QChar::fromLatin1(kindLetter(kind_)))
                                     .arg(std::lround(point.x()))
                               : QStringLiteral("graphical value"));
    });
    view_->setFocusPolicy(Qt::StrongFocus);
    view_->installEventFilter(this);
}

QString FrameChart::pointTip(const QPointF& point) const
{
    const Channel& ch = channel(channel_);
    const int r = static_cast<int>(std::lround(point.x()));
    return QStringLiteral("Ch %1 frame %2: %3 %4")
        .arg(QChar::fromLatin1(kindLetter(kind_)))
        .arg(r)
        .arg(valueText(point.y(), QLocale().decimalPoint().front()),
             QString::fromLatin1(ch.unit.data(), static_cast<qsizetype>(ch.unit.size())));
}

bool FrameChart::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == view_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if ((key == Qt::Key_Left || key == Qt::Key_Right) && plottedRows() > 0) {
            const int step = key == Qt::Key_Left ? -1 : 1;
            const int r = marked_ == 0 ? (step > 0 ? 1 : plottedRows()) : std::clamp(marked_ + step, 1, plottedRows());
            emit rowChosen(r);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void FrameChart::markRow(int r)
{
    line_->deselectAllPoints();
    unmeasured_->deselectAllPoints();
    marked_ = r >= 1 && r <= plottedRows() ? r : 0;
    if (marked_ == 0) return;
    if (const qsizetype at = lineRows_.indexOf(marked_); at >= 0) {
        line_->selectPoint(static_cast<int>(at));
    } else if (const qsizetype gap = unmeasuredRows_.indexOf(marked_); gap >= 0) {
        unmeasured_->selectPoint(static_cast<int>(gap));
    }
}

void FrameChart::drawchart(const FrameStore& store, int i)
{
    const Channel& ch = channel(i);
    const std::string_view caption = trimmedCaption(ch);
    QString title = QString::fromLatin1(caption.data(), static_cast<qsizetype>(caption.size()));
    if (!ch.unit.empty())
        title += QStringLiteral(" [") + QString::fromLatin1(ch.unit.data(), static_cast<qsizetype>(ch.unit.size())) +
                 QLatin1Char(']');
    frame_->setTitle(title);
    if (ch.number == 0) return;
    // Axis figures in the user's locale, as in the value boxes ("0,88" where a comma is the decimal sign). Only
    // a change of locale costs anything: the chart lays itself out again only then.
    if (view_->chart()->locale() != QLocale()) view_->chart()->setLocale(QLocale());

    rows_ = store.count(ch.kind);
    kind_ = ch.kind;
    channel_ = i;
    // A kind without frames has nothing to chart: no axes, and the chart says so.
    axisX_->setVisible(rows_ > 0);
    axisY_->setVisible(rows_ > 0);
    const QString chartTitle =
        rows_ > 0 ? QString() : QStringLiteral("No Ch %1 frame to chart").arg(QChar::fromLatin1(kindLetter(kind_)));
    if (view_->chart()->title() != chartTitle) view_->chart()->setTitle(chartTitle);  // typing seldom changes it
    // Frames past the 100 that are kept are counted, not plotted: the axis says how many there are.
    // The axis names the kind: the frame above names only the channel's caption, the same for Ch A and Ch B.
    const QChar letter = QChar::fromLatin1(kindLetter(kind_));
    const QString xTitle =
        rows_ > FrameStore::capacity
            ? QStringLiteral("Ch %1 frame (1 to %2 of %3 plotted)").arg(letter).arg(FrameStore::capacity).arg(rows_)
            : QStringLiteral("Ch %1 frame").arg(letter);
    if (axisX_->titleText() != xTitle) axisX_->setTitleText(xTitle);
    // A field that is not a cut-number pair reads 0 V, a value never measured: it gets no point on the line (which
    // would pull it to that value) but a grey square of its own, low on the chart.
    QList<QPointF> points;
    points.reserve(static_cast<qsizetype>(std::min(rows_, FrameStore::capacity)));
    lineRows_.clear();
    unmeasuredRows_.clear();
    const int place = ch.kind == FrameKind::A ? i : i - channelsPerKind;
    plotted_ = 0;
    for (std::size_t r = 1; r <= rows_; ++r) {
        const FrameRecord* record = store.record(ch.kind, r);
        if (record == nullptr) break;  // there is no record past 100: the plot ends here
        plotted_ = static_cast<int>(r);
        const Frame* frame = store.frame(ch.kind, r);
        if (frame != nullptr && frame->unrecognised(place)) {
            unmeasuredRows_.append(static_cast<int>(r));
            continue;
        }
        lineRows_.append(static_cast<int>(r));
        points.append(QPointF(static_cast<double>(r), (*record)[static_cast<std::size_t>(i)]));
    }
    line_->replace(points);
    // Markers small enough to stay apart when many frames share the width.
    line_->setMarkerSize(points.size() > 50 ? 3 : points.size() > 20 ? 4.5 : 6);
    markRow(0);

    // Frame numbers on round steps: every frame up to 10, then every 2nd, 5th or 10th.
    const qsizetype n = std::max(plotted_, 1);
    const double step = n <= 10 ? 1 : n <= 20 ? 2 : n <= 50 ? 5 : 10;
    axisX_->setTickAnchor(step == 1 ? 1 : 0);
    axisX_->setTickInterval(step);
    axisX_->setRange(0.5, static_cast<double>(n) + 0.5);
    QList<QPointF> shown = points;
    const auto limits = limits_.find(i);
    if (limits != limits_.end()) {
        const double left = 0.5, right = static_cast<double>(n) + 0.5;
        lowLine_->replace({QPointF(left, limits->second.low), QPointF(right, limits->second.low)});
        highLine_->replace({QPointF(left, limits->second.high), QPointF(right, limits->second.high)});
        shown << lowLine_->points() << highLine_->points();
    } else {
        lowLine_->clear();
        highLine_->clear();
    }
    const auto [low, high] = valueRange(shown);
    fitValueAxis(axisY_, low, high, line_->markerSize() / 2 + 1, view_->chart()->plotArea().height());
    // The squares of frames not measured sit just inside the bottom of the chart, whole.
    const double bottom = axisY_->min() + (axisY_->max() - axisY_->min()) * 0.04;
    QList<QPointF> unmeasured;
    for (const int r : unmeasuredRows_) unmeasured.append(QPointF(r, bottom));
    unmeasured_->replace(unmeasured);
    unmeasured_->setMarkerSize(line_->markerSize() + 1);
}

}  // namespace qualt1
