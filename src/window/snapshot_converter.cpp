/*
 * Runs each conversion as a separate process and answers with finished() once it has ended or
 * notFound() if it never started. The process object has no parent, so the handler that answers
 * also deletes it.
 */
#include "snapshot_converter.h"

#include <QProcess>

#include "snapshot.h"

namespace qualt1 {

void SnapshotConverter::convert(const QString& bmpFile)
{
    // Not a child of anything: the conversion outlives the window.
    auto* converter = new QProcess;
    converter->setProgram(QString::fromLatin1(converterProgram));
    converter->setArguments(converterArguments(bmpFile));
    converter->setStandardOutputFile(QProcess::nullDevice());
    converter->setStandardErrorFile(QProcess::nullDevice());
    connect(converter, &QProcess::finished, this, [this, converter, bmpFile](int code, QProcess::ExitStatus status) {
        converter->deleteLater();
        emit finished(bmpFile, status == QProcess::NormalExit && code == 0);
    });
    connect(converter, &QProcess::errorOccurred, this, [this, converter](QProcess::ProcessError error) {
        // After a crash finished() still follows; only a failed start has no other report.
        if (error != QProcess::FailedToStart) return;
        converter->deleteLater();
        emit notFound();
    });
    converter->start();
}

}  // namespace qualt1
