/*
 * Shows one telemetry channel from an archive over a UTC time range, with zooming, panning and CSV
 * export. The plot does not change its range on user input: it emits a request, the window clamps
 * and stores the range, moves the axes at once and posts a read to its reader thread. The read
 * comes back to the window's thread as a Reading, which sets the limits, the message and the
 * columns. A rising number marks each request, so an overtaken result is dropped. The export uses
 * a second connection, in the window's own thread, and makes the user wait.
 */
#include "history_window.h"

#include <QDateTime>
#include <QFileDialog>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QSaveFile>
#include <QScopeGuard>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <tuple>

#include "archive_sink.h"
#include "channel_table.h"
#include "chart_helpers.h"
#include "frame_format.h"
#include "quoted_name.h"
#include "utc_time.h"

namespace qualt1 {
namespace {

// Rounds to the nearest millisecond, the finest step QDateTime holds, so a double such as
// 0.9999999 becomes 1.000 s and does not lose a millisecond to truncation.
QDateTime utcDateTime(double utc)
{
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(utc * 1000)), Qt::UTC);
}

double utcOf(const QDateTime& time)
{
    return static_cast<double>(time.toMSecsSinceEpoch()) / 1000;
}

// A range no chart can mean: a millennium before or after 1970 at most, and ten seconds at least.
constexpr double earliest = -3e10, latest = 3e10, narrowest = 10;

// Returns a range at least ten seconds wide and inside the bounds above, whatever comes in. A
// range that is too narrow, or reversed, is widened about its middle: 100 to 104 becomes 97 to
// 107. The two clamps differ by the narrowest width, so a range lying wholly beyond either bound
// still keeps its ten seconds.
std::pair<double, double> clampedRange(double from, double to)
{
    if (!std::isfinite(from) || !std::isfinite(to)) return {0, narrowest};
    if (to - from < narrowest) {
        const double middle = (from + to) / 2;
        from = middle - narrowest / 2;
        to = middle + narrowest / 2;
    }
    return {std::clamp(from, earliest, latest - narrowest), std::clamp(to, earliest + narrowest, latest)};
}

}  // namespace

// Takes the smallest step that divides the span into at most `wanted` parts: an hour with 5 wanted
// passes over 600 s (6 parts) and takes 900 s (4 parts). Since both ends may carry a tick, there
// can be one tick more than wanted. Ranges that are not finite, empty or reversed give no ticks.
std::vector<TimeTick> timeTicks(double from, double to, int wanted)
{
    std::vector<TimeTick> ticks;
    if (!std::isfinite(from) || !std::isfinite(to) || !(to > from) || wanted < 1) return ticks;
    wanted = std::min(wanted, 50);
    const double span = to - from;
    // Steps of whole seconds first, then of whole months.
    constexpr std::array<double, 19> seconds = {1,   2,    5,    10,   15,    30,    60,    120,   300,   600,
                                                900, 1800, 3600, 7200, 10800, 21600, 43200, 86400, 172800};
    const auto label = [](const QDateTime& time, double step) {
        if (step < 60) return time.toString(QStringLiteral("HH:mm:ss"));
        if (step < 86400) return time.toString(QStringLiteral("MM-dd HH:mm"));
        return time.toString(QStringLiteral("yyyy-MM-dd"));
    };
    for (const double step : seconds) {
        if (span / step > wanted) continue;
        // Starts at the first multiple of the step at or after `from`. Multiples count from
        // 1970-01-01 00:00 UTC, so steps of minutes, hours and days fall on round UTC times and
        // stay put while the range is panned.
        for (double t = std::ceil(from / step) * step; t <= to; t += step)
            ticks.push_back({t, label(utcDateTime(t), step)});
        return ticks;
    }
    // Months differ in length, so from here on ticks are stepped by calendar and not by adding
    // seconds.
    constexpr std::array<int, 9> months = {1, 2, 3, 6, 12, 24, 60, 120, 600};
    for (const int step : months) {
        // 30.44 days is a mean month, good enough to choose a step. The last step, 50 years, is
        // taken however long the span is, so a long range still gets ticks.
        if (span / (step * 30.44 * 86400) > wanted && step != months.back()) continue;
        const QDate start = utcDateTime(from).date();
        // Months are counted from year 0, so rounding up to a multiple of the step lands on round
        // dates. May 2024 is 24292; with a step of 3 it is raised to 24294, which is July 2024,
        // the start of a quarter.
        int month = start.year() * 12 + start.month() - 1;
        month += (step - month % step) % step;
        for (;; month += step) {
            const QDateTime time(QDate(month / 12, month % 12 + 1, 1), QTime(0, 0), Qt::UTC);
            const double t = utcOf(time);
            if (t > to) break;
            // The month that holds `from` usually begins before it, and that first tick would lie
            // left of the axis.
            if (t >= from)
                ticks.push_back({t, time.toString(step >= 12 ? QStringLiteral("yyyy") : QStringLiteral("yyyy-MM"))});
        }
        return ticks;
    }
    return ticks;
}

// Builds the chart with three series on the same two axes. The channel's values are in none of
// them: drawForeground paints those itself, mapping through anchor_.
HistoryPlot::HistoryPlot(QWidget* parent) : QChartView(parent)
{
    setObjectName(QStringLiteral("HistoryPlot"));
    auto* chart = new QChart;
    chart->legend()->hide();
    chart->setMargins(QMargins(4, 4, 12, 4));
    chart->setBackgroundRoundness(0);
    anchor_ = new QLineSeries(chart);
    chart->addSeries(anchor_);
    std::tie(lowLine_, highLine_) = addLimitLines(chart);
    axisX_ = new QCategoryAxis(chart);
    // By default a category label stands in the middle of its interval; here it must stand at the
    // tick's own time.
    axisX_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    axisX_->setTitleText(QStringLiteral("UTC"));
    axisY_ = new QValueAxis(chart);
    axisY_->setLabelFormat(QStringLiteral("%.2f"));
    chart->addAxis(axisX_, Qt::AlignBottom);
    chart->addAxis(axisY_, Qt::AlignLeft);
    // A series can be attached to an axis only once both belong to the chart, so this follows
    // addSeries and addAxis. Sharing the axes keeps the limit lines in step with what is mapped
    // through anchor_.
    for (QLineSeries* series : {anchor_, lowLine_, highLine_}) {
        series->attachAxis(axisX_);
        series->attachAxis(axisY_);
    }
    setChart(chart);
    setRenderHint(QPainter::Antialiasing);
    // The whole view is drawn each time: drawing only what changed left pieces of the message that stands over
    // the chart ("loading", "no frames") where grid lines were drawn again over them.
    setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
    // Without tracking, move events come only while a button is held, and the tool tips need them
    // without one.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(420, 240);
}

// Replaces columns, range and unit together, then rebuilds the time ticks and fits the value axis.
// The range is stored before fitValues runs, because the limit lines are drawn from from_ to to_.
void HistoryPlot::setData(std::vector<ChannelSpan> spans, double from, double to, const QString& unit)
{
    spans_ = std::move(spans);
    from_ = from;
    to_ = to;
    unit_ = unit;
    axisX_->setRange(from, to);
    // Old labels must go first: the category axis takes only labels that are unique and whose
    // values rise, so leftovers would keep new ticks out.
    for (const QString& label : axisX_->categoriesLabels()) axisX_->remove(label);
    axisX_->setStartValue(from);
    // Allows about 110 pixels for each label: a plot 800 wide asks for 7 ticks. The floor of 200
    // serves a plot area that has not been laid out yet.
    const double width = std::max(200.0, chart()->plotArea().width());
    for (const TimeTick& tick : timeTicks(from, to, std::max(2, static_cast<int>(width / 110))))
        if (tick.utc > from) axisX_->append(tick.label, tick.utc);
    axisY_->setTitleText(unit);
    fitValues();
    scene()->update();
    viewport()->update();
}

void HistoryPlot::setLimits(const std::optional<Limits>& limits)
{
    limits_ = limits;
    fitValues();
}

// Fits the value axis to the columns and the limits together, so that the limit lines stay in view
// even when the values are far from them. Called whenever the columns, the range or the limits
// change.
void HistoryPlot::fitValues()
{
    double low = INFINITY, high = -INFINITY;
    for (const ChannelSpan& span : spans_) {
        low = std::min(low, span.low);
        high = std::max(high, span.high);
    }
    lowLine_->clear();
    highLine_->clear();
    if (limits_) {
        lowLine_->append({{from_, limits_->low}, {to_, limits_->low}});
        highLine_->append({{from_, limits_->high}, {to_, limits_->high}});
        low = std::min(low, limits_->low);
        high = std::max(high, limits_->high);
    }
    // With neither columns nor limits, low is still infinite; 0 to 1 gives the empty chart a
    // usable axis.
    if (!std::isfinite(low)) {
        low = 0;
        high = 1;
    }
    fitValueAxis(axisY_, low, high, 4, chart()->plotArea().height());
    scene()->update();
}

// Goes from view to scene to chart to axis value. The y passed in does not matter, as only x is
// used; x is cut to a whole pixel.
double HistoryPlot::utcAt(double viewX) const
{
    const QPointF scenePoint = mapToScene(QPoint(static_cast<int>(viewX), 0));
    return chart()->mapToValue(chart()->mapFromScene(scenePoint), anchor_).x();
}

// The way back from utcAt. The axis minimum only serves as a valid y for the mapping and does not
// affect the result.
double HistoryPlot::viewXOf(double utc) const
{
    const QPointF chartPoint = chart()->mapToPosition(QPointF(utc, axisY_->min()), anchor_);
    return mapFromScene(chart()->mapToScene(chartPoint)).x();
}

void HistoryPlot::setMessage(const QString& message)
{
    if (message == message_) return;
    message_ = message;
    viewport()->update();
}

// Paints the message and then the columns over the finished chart, in scene coordinates. Both may
// show at once: while a new range is read, the old columns stay under the loading message.
void HistoryPlot::drawForeground(QPainter* painter, const QRectF& rect)
{
    QChartView::drawForeground(painter, rect);
    if (!message_.isEmpty()) {
        painter->save();
        painter->setPen(QColor(90, 90, 90));
        const QRectF area = chart()->mapToScene(chart()->plotArea()).boundingRect().adjusted(24, 0, -24, 0);
        painter->drawText(area, Qt::AlignCenter | Qt::TextWordWrap, message_);
        painter->restore();
    }
    if (spans_.empty()) return;
    painter->save();
    // After a zoom or pan the columns of the previous range may reach beyond the new axes until
    // the read is done, and must not be drawn over the labels.
    painter->setClipRect(chart()->mapToScene(chart()->plotArea()).boundingRect());
    const auto at = [this](double utc, double value) {
        return chart()->mapToScene(chart()->mapToPosition(QPointF(utc, value), anchor_));
    };
    QPen pen(QColor(0, 90, 170));
    pen.setWidthF(1.5);
    painter->setPen(pen);
    painter->setBrush(QColor(0, 90, 170));
    // Neighbouring columns are joined; a gap of more than ten minutes between frames (the satellite out of
    // sight) is left open, unless the columns are next to each other and so show nothing finer anyway.
    const double column = (to_ - from_) / std::max(1.0, chart()->plotArea().width());
    // With more columns than this the dots would run into each other, so only the lines are drawn.
    const bool dots = spans_.size() <= 400;
    for (std::size_t i = 0; i < spans_.size(); ++i) {
        const ChannelSpan& span = spans_[i];
        const double middle = (span.firstUtc + span.lastUtc) / 2;
        if (i > 0) {
            const ChannelSpan& before = spans_[i - 1];
            if (span.firstUtc - before.lastUtc <= std::max(600.0, 1.5 * column))
                painter->drawLine(at((before.firstUtc + before.lastUtc) / 2, (before.low + before.high) / 2),
                                  at(middle, (span.low + span.high) / 2));
        }
        if (span.high > span.low) painter->drawLine(at(middle, span.low), at(middle, span.high));
        if (dots) painter->drawEllipse(at(middle, (span.low + span.high) / 2), 2.2, 2.2);
    }
    painter->restore();
}

// Searches for the column whose middle, the x at which it is drawn, is closest to the pointer.
// Starting the distance at 8 makes it the reach as well: a column 8 pixels away or more gives no
// tip.
QString HistoryPlot::tipAt(const QPoint& point) const
{
    const ChannelSpan* nearest = nullptr;
    double distance = 8;  // pixels
    for (const ChannelSpan& span : spans_) {
        const double d = std::abs(viewXOf((span.firstUtc + span.lastUtc) / 2) - point.x());
        if (d < distance) {
            distance = d;
            nearest = &span;
        }
    }
    if (nearest == nullptr) return {};
    const auto time = [](double utc) {
        std::string text;
        appendIsoTime(text, utc);
        return QString::fromStdString(text);
    };
    if (nearest->frames == 1)
        return QStringLiteral("%1\n%2 %3").arg(time(nearest->firstUtc)).arg(nearest->low, 0, 'g', 6).arg(unit_);
    // The unit is filled in last, so that nothing in it can be taken for a place marker by a later
    // arg.
    return QStringLiteral("%1 to %2\n%3 frames, %4 to %5 %6")
        .arg(time(nearest->firstUtc), time(nearest->lastUtc))
        .arg(nearest->frames)
        .arg(nearest->low, 0, 'g', 6)
        .arg(nearest->high, 0, 'g', 6)
        .arg(unit_);
}

// Scales both sides about aboutUtc, which therefore stays at the same place in the view: 0 to 100
// zoomed by 0.8 about 25 becomes 5 to 85, with 25 still a quarter of the way along. from_ and to_
// change only when the window answers the signal through setRange.
void HistoryPlot::zoom(double factor, double aboutUtc)
{
    const auto [from, to] = clampedRange(aboutUtc - (aboutUtc - from_) * factor, aboutUtc + (to_ - aboutUtc) * factor);
    emit rangeRequested(from, to);
}

void HistoryPlot::pan(double fraction)
{
    const double shift = (to_ - from_) * fraction;
    const auto [from, to] = clampedRange(from_ + shift, to_ + shift);
    emit rangeRequested(from, to);
}

void HistoryPlot::wheelEvent(QWheelEvent* event)
{
    // A usual wheel notch is 120 units. Finer devices send fractions, and the power below makes
    // them add up: two half notches zoom as far as one whole notch. Sideways scrolling has no y
    // part and is ignored.
    const double notches = event->angleDelta().y() / 120.0;
    if (notches == 0) return;
    zoom(std::pow(0.8, notches), utcAt(event->position().x()));
    event->accept();
}

// Keeps the range as it was at the press, because from_ and to_ move along with the drag.
void HistoryPlot::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return QChartView::mousePressEvent(event);
    dragging_ = true;
    dragStartX_ = static_cast<int>(event->position().x());
    dragFrom_ = from_;
    dragTo_ = to_;
    setCursor(Qt::ClosedHandCursor);
    event->accept();
}

void HistoryPlot::mouseMoveEvent(QMouseEvent* event)
{
    if (dragging_) {
        // Each shift is measured from the press and not from the last move, so rounding does not
        // build up. The sign makes the chart follow the hand: with 3600 s over 1000 pixels,
        // dragging 100 pixels to the right shows a range 360 s earlier.
        const double perPixel = (dragTo_ - dragFrom_) / std::max(1.0, chart()->plotArea().width());
        const double shift = -(event->position().x() - dragStartX_) * perPixel;
        const auto [from, to] = clampedRange(dragFrom_ + shift, dragTo_ + shift);
        emit rangeRequested(from, to);
    } else {
        const QString tip = tipAt(event->position().toPoint());
        if (tip.isEmpty()) {
            QToolTip::hideText();
        } else {
            QToolTip::showText(event->globalPosition().toPoint(), tip, this);
        }
    }
    event->accept();
}

void HistoryPlot::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && dragging_) {
        dragging_ = false;
        unsetCursor();
    }
    event->accept();
}

// Qt sends this in place of the second press, so dragging_ stays false and the release that
// follows does nothing.
void HistoryPlot::mouseDoubleClickEvent(QMouseEvent* event)
{
    emit wholeRequested();
    event->accept();
}

void HistoryPlot::keyPressEvent(QKeyEvent* event)
{
    const double middle = (from_ + to_) / 2;
    switch (event->key()) {
    case Qt::Key_Plus:
    // Equal is taken as well because many keyboards have plus as its shifted sign. The factors 0.8
    // and 1.25 are each other's inverse, so one step in and one out gives the same range again.
    case Qt::Key_Equal: zoom(0.8, middle); break;
    case Qt::Key_Minus: zoom(1.25, middle); break;
    case Qt::Key_Left: pan(-0.1); break;
    case Qt::Key_Right: pan(0.1); break;
    case Qt::Key_Home: emit wholeRequested(); break;
    default: return QChartView::keyPressEvent(event);
    }
    event->accept();
}

// Starts the reader thread and builds the controls, but reads nothing: the first read begins when
// a range or the whole archive is asked for.
HistoryWindow::HistoryWindow(const QString& location, std::map<int, Limits> limits, QWidget* parent)
    : QWidget(parent, Qt::Window), location_(location), limits_(std::move(limits))
{
    reader_.setObjectName(QStringLiteral("history reader"));
    // Has no parent, since Qt does not move an object with a parent to another thread. The
    // destructor therefore has to delete it.
    readerContext_ = new QObject;
    readerContext_->moveToThread(&reader_);
    reader_.start();
    setObjectName(QStringLiteral("HistoryWindow"));
    setWindowTitle(QStringLiteral("QUALT-1 telemetry history"));
    channel_ = new QComboBox(this);
    channel_->setObjectName(QStringLiteral("HistoryChannel"));
    // Channel n is added at index n - 1. showChannel and the default below rely on that order,
    // while channel() reads the number stored with the item.
    for (int number = 1; number <= channelCount; ++number) {
        const Channel& ch = qualt1::channel(number);
        const QString unit = ch.unit.empty() ? QString() : QStringLiteral(" (%1)").arg(QLatin1String(ch.unit));
        channel_->addItem(
            QStringLiteral("%1  Ch %2  %3%4")
                .arg(number)
                .arg(QChar::fromLatin1(kindLetter(ch.kind)))
                .arg(QString::fromUtf8(trimmedCaption(ch).data(), static_cast<qsizetype>(trimmedCaption(ch).size())))
                .arg(unit),
            number);
    }
    // Set before the box is connected to draw(), so that choosing the default does not start a
    // read of an empty range.
    channel_->setCurrentIndex(defaultChannel - 1);
    fromEdit_ = new QDateTimeEdit(this);
    toEdit_ = new QDateTimeEdit(this);
    for (QDateTimeEdit* edit : {fromEdit_, toEdit_}) {
        edit->setTimeSpec(Qt::UTC);
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        edit->setCalendarPopup(true);
        connect(edit, &QDateTimeEdit::editingFinished, this, &HistoryWindow::editsChanged);
    }
    whole_ = new QPushButton(QStringLiteral("&Whole archive"), this);
    export_ = new QPushButton(QStringLiteral("&Export CSV…"), this);
    plot_ = new HistoryPlot(this);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("HistoryStatus"));
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    status_->setWordWrap(true);

    auto* controls = new QHBoxLayout;
    controls->addWidget(channel_, 1);
    controls->addWidget(new QLabel(QStringLiteral("From"), this));
    controls->addWidget(fromEdit_);
    controls->addWidget(new QLabel(QStringLiteral("to"), this));
    controls->addWidget(toEdit_);
    controls->addWidget(new QLabel(QStringLiteral("UTC"), this));
    controls->addWidget(whole_);
    controls->addWidget(export_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addWidget(plot_, 1);
    layout->addWidget(status_);
    resize(900, 480);

    connect(channel_, &QComboBox::currentIndexChanged, this, [this] { draw(); });
    connect(whole_, &QPushButton::clicked, this, &HistoryWindow::showWhole);
    connect(plot_, &HistoryPlot::rangeRequested, this, &HistoryWindow::showRange);
    connect(plot_, &HistoryPlot::wholeRequested, this, &HistoryWindow::showWhole);
    connect(export_, &QPushButton::clicked, this, [this] {
        const QString name =
            QFileDialog::getSaveFileName(this, QStringLiteral("Export the range as CSV"),
                                         QStringLiteral("qualt1-history.csv"), QStringLiteral("CSV files (*.csv)"));
        if (!name.isEmpty()) exportCsv(name);
    });
}

// What one read of the archive found.
struct HistoryWindow::Reading {
    // The value of asked_ when this read was requested; it counts only while the two are equal.
    quint64 id = 0;
    bool whole = false;
    // As requested, but worked out by the reader when whole is set.
    double from = 0, to = 0;
    std::vector<ChannelSpan> spans;
    std::size_t frames = 0;                    // in the range
    std::optional<std::size_t> stored, timed;  // in the archive, and of them with a time (when none in range)
    std::optional<double> firstUtc, lastUtc;   // the archive's first and last frame with a time
    // Empty when the read succeeded.
    QString error;
};

HistoryWindow::~HistoryWindow()
{
    // A read under way is cut now, and none waiting begins; its connection is closed in its own thread.
    asked_ = 0;
    {
        // The reader replaces its watchdog under the same lock, so the pointer cannot go stale
        // between the test and the cut.
        const std::lock_guard lock(readerWatchdogMutex_);
        if (readerWatchdog_ != nullptr) readerWatchdog_->cut();
    }
    // Queued behind reads already posted, which return at once because their ids no longer match
    // asked_. The context is deleted in the thread it lives in, and quit() then ends that thread's
    // event loop.
    QMetaObject::invokeMethod(readerContext_, [this] {
        delete readerContext_;
        reader_.quit();
    });
    // The reader's lambdas use this window's mutex and asked_, so the thread must have ended
    // before the members are destroyed.
    reader_.wait();
}

int HistoryWindow::channel() const
{
    return channel_->currentData().toInt();
}

void HistoryWindow::showChannel(int number)
{
    if (number >= 1 && number <= channelCount) channel_->setCurrentIndex(number - 1);  // draws when it changes
}

// Opens the export's connection on first use and keeps it for later ones. Returns nullptr when it
// cannot be opened, or when the last failure is less than ten seconds old.
Archive* HistoryWindow::archive()
{
    if (!archive_) {
        // An archive that just failed is not tried again for every zoom and pan: a server that is down would
        // hold the window up for its time-out each time.
        if (failedAt_ && std::chrono::steady_clock::now() - *failedAt_ < std::chrono::seconds(10)) return nullptr;
        // A server that stops answering (frozen, a network gone without a reset) fails the export after the
        // watchdog's time-out instead of holding the window for ever.
        if (!watchdog_) watchdog_ = std::make_unique<ArchiveWatchdog>(statementSeconds);
        try {
            watchdog_->connecting(location_.toStdString());
            archive_ = std::make_unique<Archive>(location_.toStdString(), watchdog_->connected());
            watchdog_->disarm();
            failedAt_.reset();
        } catch (const ArchiveError& error) {
            watchdog_->disarm();
            failed(error);
            return nullptr;
        }
    }
    return archive_.get();
}

// Drops the export's connection and starts the ten seconds in which archive() does not try again.
void HistoryWindow::failed(const ArchiveError& error)
{
    archive_.reset();  // opened again next time: a connection may have broken, a server may be back
    if (watchdog_) watchdog_->forget();
    failedAt_ = std::chrono::steady_clock::now();
    status_->setText(QString::fromStdString(error.what()));
}

void HistoryWindow::showRange(double from, double to)
{
    std::tie(from_, to_) = clampedRange(from, to);
    draw();
}

// The range is not known yet: the reader finds it from the archive's first and last times, and
// showReading then stores it.
void HistoryWindow::showWhole()
{
    request(true);
}

// Before a first range is set both ends are 0, and there is nothing to read again.
void HistoryWindow::refresh()
{
    if (to_ > from_) draw();
}

// Editing also counts as finished when the focus merely leaves a field, so a range equal to the
// current one is not read again. A start at or after the end is ignored, and the chart stays as it
// is.
void HistoryWindow::editsChanged()
{
    const double from = utcOf(fromEdit_->dateTime()), to = utcOf(toEdit_->dateTime());
    if (to > from && (from != from_ || to != to_)) showRange(from, to);
}

void HistoryWindow::draw()
{
    request(false);
}

// Posts one read to the reader thread and returns at once; showReading takes the result. Any
// request still waiting or running is overtaken by the new id.
void HistoryWindow::request(bool whole)
{
    if (!whole) {
        const QSignalBlocker blockFrom(fromEdit_), blockTo(toEdit_);
        fromEdit_->setDateTime(utcDateTime(from_));
        toEdit_->setDateTime(utcDateTime(to_));
    }
    if (!whole) plot_->setRange(from_, to_);  // a zoom or pan shows at once; the new columns follow
    // One column for each pixel of the plot, as finer ones could not be told apart, and at least
    // 100 in case the chart is not laid out yet.
    const int columns = std::max(100, static_cast<int>(plot_->chart()->plotArea().width()));
    // Ids begin at 1. That leaves 0 free to mean "nothing awaited" in awaited_ and "closing" in
    // asked_.
    const quint64 id = ++asked_;
    awaited_ = id;
    plot_->setMessage(QStringLiteral("Reading the archive…"));
    // What the read needs is copied here, because the reader's thread must not touch the widgets.
    const std::string location = location_.toStdString();
    const int number = channel();
    const double from = from_, to = to_;
    QPointer<HistoryWindow> window(this);
    // In the reader's thread: its own connection, opened once and again after a failure (not sooner than 10 s
    // after one, so that a server that is down does not hold every read for its time-out), every statement cut
    // by a watchdog after 10 s.
    QMetaObject::invokeMethod(readerContext_, [this, window, id, whole, location, number, from, to, columns] {
        if (asked_ != id) return;  // a newer read was asked for meanwhile
        // Kept from one read to the next for as long as the thread runs. Each window has a reader
        // thread of its own, so windows do not share these. The watchdog is declared before the
        // archive and so is destroyed after it.
        static thread_local std::unique_ptr<ArchiveWatchdog> watchdog;
        static thread_local std::unique_ptr<Archive> archive;
        static thread_local std::optional<std::chrono::steady_clock::time_point> failedAt;
        static thread_local QString lastError;
        Reading reading;
        reading.id = id;
        reading.whole = whole;
        reading.from = from;
        reading.to = to;
        try {
            if (!archive) {
                if (failedAt && std::chrono::steady_clock::now() - *failedAt < std::chrono::seconds(10))
                    throw ArchiveError(lastError.toStdString());
                {
                    // The assignment destroys the previous watchdog while readerWatchdog_ still
                    // points to it; the lock keeps the destructor from calling cut() in between.
                    const std::lock_guard lock(readerWatchdogMutex_);
                    watchdog = std::make_unique<ArchiveWatchdog>(statementSeconds);
                    readerWatchdog_ = watchdog.get();
                }
                watchdog->connecting(location);
                archive = std::make_unique<Archive>(location, watchdog->connected());
                watchdog->disarm();
            }
            watchdog->arm();
            // One column over the widest range gives at most one span, which holds the first and
            // last time and the number of frames. It serves the whole-archive range and the
            // explanation of an empty chart.
            const std::vector<ChannelSpan> all = archive->overview(number, earliest, latest, 1);
            if (!all.empty()) {
                reading.firstUtc = all.front().firstUtc;
                reading.lastUtc = all.front().lastUtc;
            }
            if (whole) {
                const double now = std::floor(static_cast<double>(QDateTime::currentSecsSinceEpoch()));
                // An archive without timed frames shows the last day up to now.
                double first = reading.firstUtc.value_or(now - 86400), last = reading.lastUtc.value_or(now);
                if (last <= first) {  // one frame: the half hour around it
                    first -= 900;
                    last += 900;
                }
                // Two per cent of room on each side: frames from 1000 to 2000 give 980 to 2020. A
                // single frame at 5000 was widened to 4100 to 5900 above and ends as 4064 to 5936.
                const double pad = reading.firstUtc ? (last - first) * 0.02 : 0;  // an empty archive: up to now
                std::tie(reading.from, reading.to) = clampedRange(first - pad, last + pad);
            }
            reading.spans = archive->overview(number, reading.from, reading.to, columns);
            for (const ChannelSpan& span : reading.spans) reading.frames += span.frames;
            // The total is asked for only when the range is empty, as it is needed only to say
            // why.
            if (reading.frames == 0) {
                reading.stored = archive->size();
                reading.timed = all.empty() ? 0 : all.front().frames;
            }
            watchdog->disarm();
            failedAt.reset();
        } catch (const ArchiveError& error) {
            if (watchdog) watchdog->disarm();
            archive.reset();  // opened again next time: a connection may have broken, a server may be back
            if (watchdog) watchdog->forget();
            // The error rethrown during the pause also lands here and must not restart it. After a
            // failure at 0 s, reads at 4 and 8 s repeat the stored error, and one at 10 s tries to
            // connect again; otherwise steady zooming would put off that attempt for ever.
            if (!failedAt || std::chrono::steady_clock::now() - *failedAt >= std::chrono::seconds(10)) {
                failedAt = std::chrono::steady_clock::now();
                lastError = QString::fromStdString(error.what());
            }
            reading.error = QString::fromStdString(error.what());
        }
        if (asked_ != id) return;
        // Widgets may be used only in their own thread, so the result is queued there. The
        // QPointer is tested again on arrival, as the window may be gone by then.
        QMetaObject::invokeMethod(
            window,
            [window, reading = std::move(reading)] {
                if (window) window->showReading(reading);
            },
            Qt::QueuedConnection);
    });
}

// Runs in the window's thread. The id is compared again because a newer request can come after the
// reader queued this result. When it matches, channel() is still the channel that was read, as
// choosing another one starts a new request.
void HistoryWindow::showReading(const Reading& reading)
{
    if (reading.id != asked_) return;  // a newer read is on its way
    // Cleared before loaded() is emitted, so that a slot connected to it already sees loading() as
    // false.
    awaited_ = 0;
    const Channel& ch = qualt1::channel(channel());
    const QString kind = QStringLiteral("Ch %1").arg(QChar::fromLatin1(kindLetter(ch.kind)));
    if (reading.whole) {
        from_ = reading.from;
        to_ = reading.to;
    }
    {
        const QSignalBlocker blockFrom(fromEdit_), blockTo(toEdit_);
        fromEdit_->setDateTime(utcDateTime(from_));
        toEdit_->setDateTime(utcDateTime(to_));
    }
    const QString unit = QString::fromLatin1(ch.unit.data(), static_cast<qsizetype>(ch.unit.size()));
    const auto limits = limits_.find(ch.number);
    // A channel without limits passes nullopt, which removes the lines of the channel shown
    // before.
    plot_->setLimits(limits == limits_.end() ? std::nullopt : std::optional<Limits>(limits->second));
    std::vector<ChannelSpan> spans = reading.spans;
    if (!reading.error.isEmpty()) {
        status_->setText(reading.error);
        plot_->setMessage(QStringLiteral("The archive could not be read: see below."));
    } else {
        std::string from, to;
        appendIsoTime(from, from_);
        appendIsoTime(to, to_);
        status_->setText(QStringLiteral("%1 of %2 from %3 to %4, in %5")
                             .arg(QString::fromStdString(counted(reading.frames, "frame")), kind,
                                  QString::fromStdString(from), QString::fromStdString(to), location_));
        // Why nothing is drawn, where nothing is.
        QString why;
        // The reasons go from the broadest to the narrowest: nothing stored, nothing with a time,
        // nothing in this range. stored and timed are set only when the range held no frame.
        if (reading.frames == 0 && reading.stored && *reading.stored == 0) {
            why = QStringLiteral(
                "The archive holds no frame yet. Frames are stored as they are decoded: paste "
                "beacon text, open a recording or listen.");
        } else if (reading.frames == 0 && reading.timed && *reading.timed == 0) {
            why = QStringLiteral(
                      "None of the archive's %1 has a time of day (pasted text, or a recording "
                      "without its start time): only frames with a UTC time are charted.")
                      .arg(QString::fromStdString(counted(*reading.stored, "frame")));
        } else if (reading.frames == 0 && reading.firstUtc) {
            std::string first, last;
            appendIsoTime(first, *reading.firstUtc);
            appendIsoTime(last, *reading.lastUtc);
            why = QStringLiteral(
                      "No %1 frame in this range. The archive's run from %2 to %3: Home or \"Whole "
                      "archive\" shows them.")
                      .arg(kind, QString::fromStdString(first), QString::fromStdString(last));
        }
        // When there are frames, why is still empty, and this clears the loading message.
        plot_->setMessage(why);
    }
    plot_->setData(std::move(spans), from_, to_, unit);
    emit loaded();
}

// Reads in the window's thread over the export's own connection and builds the whole text in
// memory. When archive() gives nothing, the text in the status line becomes the error's.
std::string HistoryWindow::rangeCsv()
{
    Archive* a = archive();
    if (a == nullptr) throw ArchiveError(status_->text().toStdString());
    watchdog_->arm();
    // Disarms on every way out, also when reading the frames throws.
    const auto disarm = qScopeGuard([this] { watchdog_->disarm(); });
    std::string out(csvHeaderWithTime);
    // Frames are numbered within their kind as well as over the whole export: kinds A, B, A get 1,
    // 1, 2 within their kind and rows 1, 2, 3.
    std::uint64_t counts[2] = {0, 0}, row = 0;
    for (const ArchivedFrame& archived : a->frames(from_, to_)) {
        // The batch decoder's own CSV row: frames in a range have a time.
        const Frame frame = frameOf(archived);
        ++row;
        appendCsvRow(out,
                     NumberedFrame{frame, ++counts[archived.kind == 'A' ? 0 : 1], row, archived.utc.value_or(0), true});
    }
    return out;
}

// Gathers the complete text before the file is opened, so a failed read leaves an existing file of
// that name untouched.
bool HistoryWindow::exportCsv(const QString& name)
{
    // open() does not wait for the user, so the caller gets its false at once, and the box deletes
    // itself when closed.
    const auto fail = [&](const QString& why) {
        auto* box =
            new QMessageBox(QMessageBox::Warning, QStringLiteral("Export CSV"),
                            QStringLiteral("%1 could not be written: %2").arg(name, why), QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        return false;
    };
    std::string csv;
    try {
        csv = rangeCsv();
    } catch (const ArchiveError& error) {
        failed(error);
        return fail(QString::fromStdString(error.what()));
    }
    // QSaveFile writes to a temporary file and puts it in place only at commit(). A failed open, a
    // short write or a failed commit therefore leaves the old file as it was.
    QSaveFile file(name);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(csv.data(), static_cast<qint64>(csv.size())) != static_cast<qint64>(csv.size()) || !file.commit())
        return fail(file.errorString());
    status_->setText(QStringLiteral("%1 exported").arg(name));
    return true;
}

}  // namespace qualt1
