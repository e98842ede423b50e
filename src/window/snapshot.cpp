#include "snapshot.h"

#include <QFile>
#include <QImageWriter>
#include <QPainter>

namespace qualt1 {

SnapshotBuffer::SnapshotBuffer(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Picture2"));
    setGeometry(712, 24, 57, 33);
    setVisible(false);
}

void SnapshotBuffer::fit(const QSize& clientArea)
{
    setGeometry(0, 0, clientArea.width(), clientArea.height());
    if (image_.size() != clientArea) {
        image_ = QImage(clientArea, QImage::Format_RGB32);
        image_.fill(Qt::white);
    }
}

void SnapshotBuffer::copy(const QImage& picture)
{
    QPainter painter(&image_);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPoint(0, 0), picture, QRect(QPoint(0, 0), image_.size()));
}

QString snapshotFileName(const QString& imagePath, const QDate& date)
{
    return imagePath + QStringLiteral("qualt1_") + date.toString(QStringLiteral("ddMMyyyy")) + QStringLiteral(".bmp");
}

QString convertedFileName(const QString& bmpFile)
{
    if (bmpFile.endsWith(QStringLiteral(".bmp"))) return bmpFile.chopped(4) + QStringLiteral(".png");
    return bmpFile + QStringLiteral(".png");
}

QStringList converterArguments(const QString& bmpFile)
{
    return {QStringLiteral("-out"),
            QStringLiteral("png"),
            QStringLiteral("-transpcolor"),
            QStringLiteral("240"),
            QStringLiteral("240"),
            QStringLiteral("240"),
            QStringLiteral("-colors"),
            QStringLiteral("256"),
            QStringLiteral("-quiet"),
            QStringLiteral("-crop"),
            QStringLiteral("1"),
            QStringLiteral("95"),
            QStringLiteral("659"),
            QStringLiteral("510"),
            QStringLiteral("-D"),
            bmpFile};
}

bool saveBmp(const QImage& image, const QString& file, QString* reason)
{
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *reason = out.errorString();
        return false;
    }
    QImageWriter writer(&out, "bmp");
    if (!writer.write(image)) {
        *reason = writer.errorString();
        return false;
    }
    if (!out.flush() || out.error() != QFileDevice::NoError) {
        *reason = out.errorString();
        return false;
    }
    out.close();
    if (out.error() != QFileDevice::NoError) {
        *reason = out.errorString();
        return false;
    }
    return true;
}

}  // namespace qualt1
