#include "snapshot.h"

#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>

#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <system_error>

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
    // A name starting with "-" would be read as an option; "./" in front names the same file.
    const QString file = bmpFile.startsWith(QLatin1Char('-')) ? QStringLiteral("./") + bmpFile : bmpFile;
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
            file};
}

bool saveBmp(const QImage& image, const QString& file, QString* reason)
{
    // Written to a new file next to it, then renamed over the name: a failed write leaves no half picture and
    // keeps an earlier one, and a link at the name is replaced, never written through (QSaveFile would write
    // to the link's target). The new file is created exclusively, so it cannot be a planted link, and gets the
    // permissions of any new file.
    const QFileInfo info(file);
    QFile out(info.path() + QStringLiteral("/.") + info.fileName() + QLatin1Char('.') +
              QString::number(QRandomGenerator::global()->generate64(), 36));
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        *reason = out.errorString();
        return false;
    }
    const auto fail = [&out, reason](const QString& why) {
        *reason = why;
        out.close();
        QFile::remove(out.fileName());  // out.remove() would keep it when closing fails after a failed write
        return false;
    };
    const auto systemError = [] { return QString::fromStdString(std::generic_category().message(errno)); };
    QImageWriter writer(&out, "bmp");
    if (!writer.write(image)) return fail(writer.errorString());
    if (!out.flush()) return fail(out.errorString());
    // On disk before the rename, so that a crash cannot leave an empty picture under the name.
    if (::fsync(out.handle()) != 0) return fail(systemError());
    out.close();
    if (out.error() != QFileDevice::NoError) return fail(out.errorString());
    if (std::rename(QFile::encodeName(out.fileName()).constData(), QFile::encodeName(file).constData()) != 0)
        return fail(systemError());
    return true;
}

}  // namespace qualt1
