#include "waterfall_view.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace qualt1 {

namespace {

constexpr int markHeight = 14;                            // the strip of marks above the picture
constexpr int scaleHeight = 18;                           // the tone scale below it
constexpr int historyRows = 600;                          // a minute at ten rows a second
constexpr float widestSpanDb = 50, narrowestSpanDb = 15;  // from the noise floor to full colour
constexpr double chooseWithinHz = 40;

// Black through blue, cyan and yellow to white, as receivers colour their waterfalls.
QRgb colourOf(float share)
{
    share = std::clamp(share, 0.0f, 1.0f);
    static const QColor stops[] = {QColor(0, 0, 0), QColor(0, 0, 160), QColor(0, 200, 220), QColor(250, 230, 0),
                                   QColor(255, 255, 255)};
    const float at = share * 4;
    const int i = std::min(3, static_cast<int>(at));
    const float t = at - static_cast<float>(i);
    const auto mix = [t](int a, int b) {
        return static_cast<int>(static_cast<float>(a) + t * static_cast<float>(b - a));
    };
    return qRgb(mix(stops[i].red(), stops[i + 1].red()), mix(stops[i].green(), stops[i + 1].green()),
                mix(stops[i].blue(), stops[i + 1].blue()));
}

}  // namespace

WaterfallView::WaterfallView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Waterfall"));
    setMinimumSize(300, 120);
    setCursor(Qt::CrossCursor);
    setToolTip(QStringLiteral("Click a signal to decode only that one; right-click to decode every signal again."));
}

void WaterfallView::addRows(const QVector<QVector<float>>& rows, double firstToneHz, double columnHz)
{
    if (rows.isEmpty() || rows.front().isEmpty()) return;
    const auto columns = static_cast<int>(rows.front().size());
    if (columns != columns_ || firstToneHz != firstToneHz_ || columnHz != columnHz_ || image_.isNull()) {
        columns_ = columns;
        firstToneHz_ = firstToneHz;
        columnHz_ = columnHz;
        image_ = QImage(columns_, historyRows, QImage::Format_RGB32);
        image_.fill(Qt::black);
        rowsShown_ = 0;
        columnFloor_.clear();
    }
    // Each column's noise floor: it follows a drop at once and a rise slowly, so that keying (marks of a second
    // or less) stands out above it while a band of loud noise (a receiver's filter) does not whiten the picture.
    // The span follows the strongest tenth of a percent above the floors, within 15 to 50 dB.
    std::vector<std::vector<float>> above(rows.size());
    for (int r = 0; r < rows.size(); ++r) {
        const QVector<float>& row = rows[r];
        if (columnFloor_.size() != static_cast<std::size_t>(row.size())) columnFloor_.assign(row.begin(), row.end());
        above[static_cast<std::size_t>(r)].resize(static_cast<std::size_t>(row.size()));
        for (int x = 0; x < row.size(); ++x) {
            float& floor = columnFloor_[static_cast<std::size_t>(x)];
            const float d = row[x] - floor;
            floor += (d < 0 ? 0.3f : 0.004f) * d;
            above[static_cast<std::size_t>(r)][static_cast<std::size_t>(x)] = row[x] - floor;
        }
    }
    std::vector<float> newest = above.back();
    const auto top = newest.begin() + static_cast<std::ptrdiff_t>(newest.size() * 999 / 1000);
    std::nth_element(newest.begin(), top, newest.end());
    const float span = std::clamp(*top, narrowestSpanDb, widestSpanDb);
    spanDb_ = rowsShown_ == 0 ? span : spanDb_ + 0.05f * (span - spanDb_);

    // Older rows move down by as many rows as came.
    const int added = std::min(historyRows, static_cast<int>(rows.size()));
    const auto rowBytes = static_cast<std::size_t>(image_.bytesPerLine());
    for (int y = historyRows - 1; y >= added; --y)
        std::memcpy(image_.scanLine(y), image_.constScanLine(y - added), rowBytes);
    for (int i = 0; i < added; ++i) {
        const std::vector<float>& row = above[above.size() - 1 - static_cast<std::size_t>(i)];
        auto* line = reinterpret_cast<QRgb*>(image_.scanLine(i));
        for (int x = 0; x < columns_ && x < static_cast<int>(row.size()); ++x)
            line[x] = colourOf(row[static_cast<std::size_t>(x)] / spanDb_);
    }
    rowsShown_ = std::min(historyRows, rowsShown_ + added);
    update();
}

void WaterfallView::setMarks(const QVector<double>& tones, double followed, double beaconTone)
{
    tones_ = tones;
    followed_ = followed;
    beaconTone_ = beaconTone;
    update();
}

void WaterfallView::clear()
{
    image_ = QImage();
    rowsShown_ = 0;
    columnFloor_.clear();
    tones_.clear();
    followed_ = 0;
    beaconTone_ = 0;
    update();
}

QRect WaterfallView::picture() const
{
    return {0, markHeight, width(), std::max(1, height() - markHeight - scaleHeight)};
}

double WaterfallView::toneAt(int x) const
{
    const double columns = columns_ > 0 ? columns_ : 350;
    return firstToneHz_ + (static_cast<double>(x) + 0.5) / std::max(1, width()) * columns * columnHz_ - columnHz_ / 2;
}

int WaterfallView::xOf(double toneHz) const
{
    const double columns = columns_ > 0 ? columns_ : 350;
    return static_cast<int>(std::lround((toneHz - firstToneHz_ + columnHz_ / 2) / (columns * columnHz_) * width()));
}

void WaterfallView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    const QRect area = picture();
    if (!image_.isNull()) {
        // The newest rows fill the picture from the top; each row at least one pixel high.
        const int rows = std::min(rowsShown_, area.height());
        painter.drawImage(QRect(area.left(), area.top(), area.width(), rows), image_, QRect(0, 0, columns_, rows));
    }
    // The tone scale.
    painter.setPen(QColor(200, 200, 200));
    QFont small = font();
    small.setPointSizeF(7.5);
    painter.setFont(small);
    const int scaleTop = area.bottom() + 1;
    for (int hz = 500; hz <= 3000; hz += 500) {
        const int x = xOf(hz);
        if (x < 0 || x >= width()) continue;
        painter.drawLine(x, scaleTop, x, scaleTop + 2);
        // Labels below their ticks, kept inside the widget.
        const int left = std::clamp(x - 30, 0, std::max(0, width() - 60));
        painter.drawText(QRect(left, scaleTop + 3, 60, scaleHeight - 3),
                         (left == x - 30 ? Qt::AlignHCenter
                          : left == 0    ? Qt::AlignLeft
                                         : Qt::AlignRight) |
                             Qt::AlignTop,
                         QString::number(hz));
    }
    // The marks: a triangle over each followed tone, and a thin line down the picture for the chosen and the beacon's.
    const auto mark = [&](double tone, const QColor& colour) {
        const int x = xOf(tone);
        const QPoint triangle[] = {{x - 5, 1}, {x + 5, 1}, {x, markHeight - 2}};
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawPolygon(triangle, 3);
    };
    for (const double tone : tones_) mark(tone, QColor(250, 220, 0));
    if (followed_ > 0) {
        mark(followed_, QColor(0, 220, 255));
        painter.setPen(QPen(QColor(0, 220, 255), 1, Qt::DashLine));
        painter.drawLine(xOf(followed_), area.top(), xOf(followed_), area.bottom());
    }
    if (beaconTone_ > 0) {
        mark(beaconTone_, QColor(255, 40, 40));
        painter.setPen(QColor(255, 80, 80));
        const int x = xOf(beaconTone_);
        painter.drawText(QRect(x + 7, 0, 80, markHeight), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("QUALT-1"));
    }
}

void WaterfallView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        emit followRequested(0);
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    const double clicked = std::clamp(toneAt(static_cast<int>(event->position().x())), firstToneHz_,
                                      firstToneHz_ + std::max(0, columns_ - 1) * columnHz_);
    double chosen = clicked;
    double nearest = chooseWithinHz;
    QVector<double> candidates = tones_;
    if (beaconTone_ > 0) candidates.push_back(beaconTone_);
    for (const double tone : candidates) {
        if (std::abs(tone - clicked) <= nearest) {
            nearest = std::abs(tone - clicked);
            chosen = tone;
        }
    }
    emit followRequested(chosen);
}

void WaterfallView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    update();
}

}  // namespace qualt1
