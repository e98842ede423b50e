#pragma once

#include <QImage>
#include <QVector>
#include <QWidget>
#include <vector>

namespace qualt1 {

// A receiver's waterfall: the newest row of the passband's spectrum at the top, older ones scrolling down, the
// tones along the bottom. Above it a mark for each signal the decoder follows: yellow, the one it follows alone
// cyan, and the beacon's red with the satellite's name. A click chooses the signal under the mouse (the nearest
// followed tone within 40 Hz, else the tone clicked); a right-click goes back to every signal.
class WaterfallView : public QWidget {
    Q_OBJECT

public:
    explicit WaterfallView(QWidget* parent = nullptr);

    // New rows, oldest first, with the tone of their first column and a column's width; the marks as they are now.
    void addRows(const QVector<QVector<float>>& rows, double firstToneHz, double columnHz);
    void setMarks(const QVector<double>& tones, double followed, double beaconTone);
    void clear();

    const QVector<double>& tones() const { return tones_; }
    double followed() const { return followed_; }
    double beaconTone() const { return beaconTone_; }
    int rowCount() const { return rowsShown_; }
    // The picture, a pixel a column and a row, the newest row at the top.
    const QImage& image() const { return image_; }
    // The tone at a point of the widget, and where a tone is drawn (for tests and the marks).
    double toneAt(int x) const;
    int xOf(double toneHz) const;

    QSize sizeHint() const override { return {560, 240}; }

signals:
    // A tone to follow alone, or 0 for every signal.
    void followRequested(double toneHz);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRect picture() const;

    QImage image_;  // one pixel a column and a row, the newest row at the top
    int rowsShown_ = 0;
    double firstToneHz_ = 200, columnHz_ = 8;
    int columns_ = 0;
    // The colours follow the signal, as SDR programs' automatic range does: each column's own noise floor (a
    // receiver's filter leaves some tones far louder than others), and a span from it to the strongest signals.
    std::vector<float> columnFloor_;
    float spanDb_ = 30;
    QVector<double> tones_;
    double followed_ = 0;
    double beaconTone_ = 0;
};

}  // namespace qualt1
