#pragma once

#include <QDate>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace qualt1 {

// The hidden snapshot buffer (object name "Picture2"): never shown, always the size of the client area, with an image
// of its own that keeps what is drawn into it.
class SnapshotBuffer : public QWidget {
public:
    explicit SnapshotBuffer(QWidget* parent);

    // Places the buffer at (0, 0) of the client area with the area's size, and sizes its image to match.
    void fit(const QSize& clientArea);
    // Copies the picture into the buffer's image at its top-left corner (a plain copy of the pixels).
    void copy(const QImage& picture);
    const QImage& image() const { return image_; }

private:
    QImage image_;
};

inline constexpr char converterProgram[] = "nconvert";

// image path & "qualt1_" & DDMMYYYY & ".bmp".
QString snapshotFileName(const QString& imagePath, const QDate& date);

// The name of the converted picture: the same name with the extension ".png" instead of ".bmp".
QString convertedFileName(const QString& bmpFile);

// The converter's arguments; the file name is one argument, whatever it holds, and never starts with "-".
QStringList converterArguments(const QString& bmpFile);

// Writes the image as a BMP file, replacing whatever has the name (a link included, not its target) only once
// the whole picture is written. On failure returns false, sets reason and leaves the name as it was.
bool saveBmp(const QImage& image, const QString& file, QString* reason);

}  // namespace qualt1
