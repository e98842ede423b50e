#pragma once

#include <QObject>
#include <QString>

namespace qualt1 {

// Makes a PNG beside a saved snapshot with XnView's command-line converter (nconvert), started with an argument
// list. Each conversion runs on its own and is never killed: quitting the program leaves it to finish.
class SnapshotConverter : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void convert(const QString& bmpFile);

signals:
    // The conversion of bmpFile ended, with success or not.
    void finished(const QString& bmpFile, bool success);
    // The converter could not be started: it is not installed.
    void notFound();
};

}  // namespace qualt1
